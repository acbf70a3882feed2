// The first frame on the canvas: Dear ImGui draws the library with its photos
// and albums, clicks and the wheel reach it through the page's input glue and
// run the real commands, and a command's change shows in the next frames.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { command, missing, openApp, openBrowser, startServer, waitStarted } from "./harness.mjs";
import { decodePng } from "./png.mjs";

const skip = missing();

async function widgets(page) {
  const r = await command(page, "ui.widgets", "{}");
  assert.equal(r.ok, true, r.text);
  return JSON.parse(r.text);
}

// Polls "ui.widgets" until `accept(widgets)` answers something; answers it.
async function widgetsUntil(page, accept, what) {
  const end = Date.now() + 20000;
  for (;;) {
    const found = accept(await widgets(page));
    if (found) return found;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(await widgets(page))}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function state(page) {
  const r = await command(page, "library.state", "{}");
  assert.equal(r.ok, true, r.text);
  return JSON.parse(r.text);
}

async function stateUntil(page, accept, what) {
  const end = Date.now() + 20000;
  for (;;) {
    const s = await state(page);
    if (accept(s)) return s;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(s)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Pixels of the canvas bright enough to be text.
async function brightPixels(page, clip) {
  const png = decodePng(await page.screenshot({ clip }));
  let bright = 0;
  for (let i = 0; i < png.pixels.length; i += png.channels)
    if (png.pixels[i] + png.pixels[i + 1] + png.pixels[i + 2] > 3 * 160) bright++;
  return { bright, bytes: png.pixels };
}

const centre = (w) => [w.x + w.width / 2, w.y + w.height / 2];

describe("first frame", { skip: skip ?? false }, () => {
  let server, browser;
  before(async () => {
    server = await startServer();
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    server?.close();
  });

  test("draws the lists, follows clicks, the wheel and commands", async () => {
    const page = await openApp(browser.context, server.url, "?store=memory&workers=0");
    // Small enough that the photo list scrolls.
    await page.setViewportSize({ width: 640, height: 320 });
    const first = await widgetsUntil(page, (ws) => ws.some((w) => w.kind === "photo") && ws, "the photo rows");
    const sources = first.filter((w) => w.kind === "source");
    assert.equal(sources[0].label, "All Photos");
    assert.ok(sources.length > 1, "the demonstration albums are listed");
    const photos = first.filter((w) => w.kind === "photo");
    assert.ok(photos.length > 3 && photos.length < 24, `${photos.length} photo rows in sight of 24`);

    const whole = { x: 0, y: 0, width: 640, height: 320 };
    const drawn = await brightPixels(page, whole);
    assert.ok(drawn.bright > 300, `text is drawn (${drawn.bright} bright pixels)`);

    // A click selects through "library.select".
    const third = photos[2];
    await page.mouse.click(...centre(third));
    const selected = await stateUntil(page, (s) => s.selection.active === third.id, "the clicked photo to be active");
    assert.deepEqual(selected.selection.ids, [third.id]);

    // The wheel over the list scrolls it.
    await page.mouse.move(...centre(photos[0]));
    await page.mouse.wheel(0, 200);
    await widgetsUntil(
      page,
      (ws) => ws.find((w) => w.kind === "photo" && w.id === photos[0].id)?.y !== photos[0].y ||
        !ws.some((w) => w.kind === "photo" && w.id === photos[0].id),
      "the photo list to scroll",
    );

    // A new album appears in the list and changes the picture.
    const listArea = { x: 0, y: 0, width: Math.ceil(sources[0].x + sources[0].width), height: 320 };
    const before = await brightPixels(page, listArea);
    assert.equal((await command(page, "album.create", '{"name":"Aa First Album"}')).ok, true);
    const added = await widgetsUntil(
      page, (ws) => ws.find((w) => w.kind === "source" && w.label === "Aa First Album"), "the new album row");
    const after = await brightPixels(page, listArea);
    assert.notDeepEqual(after.bytes, before.bytes);

    // Clicking it shows that album (empty) through "library.source".
    await page.mouse.click(...centre(added));
    await stateUntil(page, (s) => s.source.kind === "album" && s.source.id === added.id, "the album to be shown");
    await widgetsUntil(page, (ws) => !ws.some((w) => w.kind === "photo") && ws, "the photo list to empty");
    // (The optional font file is missing here: its 404 is the only error.)
    const errors = page.logs.filter((l) => /^(error|pageerror)/.test(l) && !l.includes("404"));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the page's Chinese font file is merged when readable and left out with a warning when not", async () => {
    const real = await readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    for (const [body, warned] of [[real, false], [Buffer.from("not a font at all"), true]]) {
      const page = await browser.context.newPage();
      page.logs = [];
      page.on("console", (m) => page.logs.push(`${m.type()}: ${m.text()}`));
      await page.route("**/photonmill_zh_hans.otf", (route) => route.fulfill({ status: 200, body }));
      await page.goto(`${server.url}velkor-pellatra/index.html?store=memory&workers=0`);
      await waitStarted(page);
      await widgetsUntil(page, (ws) => ws.some((w) => w.kind === "photo"), "the photo rows");
      assert.ok(!page.logs.some((l) => l.includes("no Simplified Chinese font supplied")), page.logs.join("\n"));
      assert.equal(page.logs.some((l) => l.includes("the Simplified Chinese font could not be read")), warned);
      await page.close();
    }
  });

  test("?bench runs its sequence through the commands and logs one JSON object", async () => {
    const page = await openApp(browser.context, server.url, "?store=memory&workers=0&bench");
    const end = Date.now() + 20000;
    let line;
    while (!(line = page.logs.find((l) => l.startsWith("info: photonmill: bench ")))) {
      assert.ok(Date.now() < end, page.logs.join("\n"));
      await new Promise((r) => setTimeout(r, 50));
    }
    const results = JSON.parse(line.slice("info: photonmill: bench ".length));
    assert.deepEqual(Object.keys(results), [
      "first_frame_ms", "thumbs_done_ms", "open_detail_ms", "slider_draft_ms", "slider_draft_median_ms",
      "slider_draft_mean_ms", "slider_job_ms", "release_full_ms", "frames",
    ]);
    for (const key of ["first_frame_ms", "slider_draft_ms", "slider_draft_median_ms", "slider_draft_mean_ms",
      "slider_job_ms", "release_full_ms"])
      assert.ok(results[key] > 0, key);
    assert.ok(results.frames > 0);
    // No thumbnails or detail view yet: those stay null rather than made up.
    for (const key of ["thumbs_done_ms", "open_detail_ms"]) assert.equal(results[key], null, key);
    // The benchmark leaves the photo's settings as they were.
    const settings = await command(page, "develop.get", "{}");
    assert.equal(settings.ok, true, settings.text);
    assert.equal(JSON.parse(settings.text).light.exposure, 0);
    await page.close();
  });
});
