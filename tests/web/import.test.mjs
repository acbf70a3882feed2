// Photos into the page and files out of it: files dropped on the canvas (or
// picked) are stored as originals and imported as one undo step, then listed
// with thumbnails; a drop while a dialog is open imports nothing; the picker
// offers the importable extensions; downloads are named after the last path
// component; a background export hands its files over as downloads; links open
// a new browsing context.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { command, missing, openApp, openBrowser, startServer, statsUntil } from "./harness.mjs";
import { decodePng } from "./png.mjs";

const testdata = join(import.meta.dirname, "../../../shared/testdata");
const files = ["debian-goexif/has-lens-info.jpg", "debian-goexif/f1-exif.jpg", "github-tinydng/colorchart.dng"];
const skip = missing() ?? (existsSync(testdata) ? null : `${testdata} not found`);

async function run(page, id, params = {}) {
  const r = await command(page, id, JSON.stringify(params));
  assert.equal(r.ok, true, `${id}: ${r.text}`);
  return JSON.parse(r.text);
}

async function until(what, probe, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const found = await probe();
    if (found) return found;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const photoCount = async (page) => (await run(page, "library.info")).persistence.photos;

// Drops `names` (paths under the test data) on the canvas as a real drop event
// with File objects.
async function drop(page, names) {
  const payload = [];
  for (const name of names)
    payload.push([name.slice(name.lastIndexOf("/") + 1), (await readFile(join(testdata, name))).toString("base64")]);
  await page.evaluate((entries) => {
    const transfer = new DataTransfer();
    for (const [name, base64] of entries) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name));
    }
    const canvas = document.getElementById("photonmill_canvas");
    canvas.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    canvas.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, payload);
}

describe("import and downloads in the page", { skip: skip ?? false }, () => {
  let server, browser;
  before(async () => {
    server = await startServer();
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    server?.close();
  });

  test("two JPEGs and a DNG dropped on the canvas are one import, listed with thumbnails, one undo step", async () => {
    const page = await openApp(browser.context, server.url, "?workers=1");
    try {
      await page.setViewportSize({ width: 800, height: 600 });
      const before = await photoCount(page);
      await drop(page, files);
      const notices = await until("the import's notice", async () => {
        const texts = await run(page, "ui.notices");
        return texts.some((t) => t.startsWith("Import")) && texts;
      });
      assert.ok(notices.includes("Imported 3 photos"), notices.join("\n"));
      const state = await run(page, "library.state");
      assert.equal(state.selection.ids.length, 3, "the new photos are the selection");

      // Rows with their thumbnails, drawn.
      const names = files.map((f) => f.slice(f.lastIndexOf("/") + 1));
      await statsUntil(page, (s) => s.thumbTextures === 3, "three thumbnails", 60000);
      const widgets = await run(page, "ui.widgets");
      const rows = widgets.filter((w) => w.kind === "photo" && names.includes(w.label));
      assert.deepEqual(rows.map((w) => w.label).sort(), [...names].sort());
      for (const row of rows) {
        // The thumbnail square at the row's start holds a picture, not the
        // list's flat background (f1-exif.jpg is a tiny picture of few colours).
        const shot = decodePng(await page.screenshot({ clip: { x: row.x, y: row.y, width: 40, height: 40 } }));
        const colours = new Set();
        for (let i = 0; i < shot.pixels.length; i += shot.channels)
          colours.add((shot.pixels[i] << 16) | (shot.pixels[i + 1] << 8) | shot.pixels[i + 2]);
        assert.ok(colours.size > 3, `${row.label}: ${colours.size} colours in its thumbnail`);
      }
      if (process.env.PM_TEST_SHOTS) await page.screenshot({ path: join(process.env.PM_TEST_SHOTS, "import.png") });

      await run(page, "edit.undo");
      assert.equal(await photoCount(page), before, "one undo removes all three");
      const errors = page.logs.filter((l) => /^(error|pageerror)/.test(l) && !l.includes("404"));
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  test("a drop while a dialog is open imports nothing", async () => {
    const page = await openApp(browser.context, server.url, "?store=memory&workers=0");
    try {
      const before = await photoCount(page);
      await run(page, "app.settings");
      await drop(page, files.slice(0, 2));
      await until("the notice", async () =>
        (await run(page, "ui.notices")).includes("Close the open dialog, then drop the files again"));
      assert.equal(await photoCount(page), before);
    } finally {
      await page.close();
    }
  });

  test("the picker offers the importable extensions in both cases", async () => {
    const page = await openApp(browser.context, server.url, "?store=memory&workers=0");
    try {
      const button = await until("the Import Photos button", async () =>
        (await run(page, "ui.widgets")).find((w) => w.kind === "button" && w.label === "Import Photos…"));
      const chooser = page.waitForEvent("filechooser", { timeout: 60000 });
      // Press and release in different frames: a busy machine can deliver a
      // quick click's two events before the interface's next frame, which
      // then never sees the button pressed.
      await page.mouse.move(button.x + button.width / 2, button.y + button.height / 2);
      await page.mouse.down();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.mouse.up();
      const picked = await chooser;
      assert.equal(picked.isMultiple(), true);
      const accept = (await picked.element().getAttribute("accept")).split(",");
      assert.equal(accept.length, 72);
      for (const e of [".CR3", ".cr3", ".jpg", ".JPG", ".dng"]) assert.ok(accept.includes(e), e);
      for (const e of [".heic", ".HEIC", ".heif", ".avif"]) assert.ok(!accept.includes(e), e);
      // The chosen files go the way of dropped ones.
      const before = await photoCount(page);
      await picked.setFiles([join(testdata, files[0])]);
      const notices = await until("the picked file's import", async () => {
        const texts = await run(page, "ui.notices");
        return texts.some((t) => t.startsWith("Import")) && texts;
      });
      assert.ok(notices.includes("Imported 1 photo"), notices.join("\n"));
      assert.equal(await photoCount(page), before + 1);
    } finally {
      await page.close();
    }
  });

  test("a background export leaves the page as downloads, a photo per frame, with its closing notice", async () => {
    const page = await openApp(browser.context, server.url, "?store=memory&workers=0");
    try {
      const downloads = [];
      page.on("download", (d) => downloads.push(d));
      const started = await run(page, "app.export", { ids: [1, 2], format: "jpeg", longEdge: 64, background: true });
      assert.equal(started.started, true);
      const notices = await until("the export's notice", async () => {
        const texts = await run(page, "ui.notices");
        return texts.some((t) => t.startsWith("Exported")) && texts;
      });
      assert.ok(notices.includes("Exported 2 of 2 photos"), notices.join("\n"));
      await until("two downloads", async () => downloads.length === 2);
      for (const d of downloads) {
        assert.match(d.suggestedFilename(), /\.jpg$/);
        const bytes = await readFile(await d.path());
        assert.deepEqual([...bytes.subarray(0, 2)], [0xff, 0xd8], d.suggestedFilename());
      }
      assert.notEqual(downloads[0].suggestedFilename(), downloads[1].suggestedFilename());
    } finally {
      await page.close();
    }
  });

  test("downloads are named after the last path component; links open a new tab", async () => {
    const page = await openApp(browser.context, server.url, "?store=memory&workers=0");
    try {
      for (const [name, offered] of [["exports/2026/IMG_1.jpg", "IMG_1.jpg"], ["exports/", "export.png"]]) {
        const download = page.waitForEvent("download");
        const saved = await page.evaluate((n) => {
          try {
            globalThis.photonmill.saveDownload(n, new Uint8Array([1, 2, 3]));
            return "";
          } catch (e) {
            return e.message;
          }
        }, name);
        assert.equal(saved, "");
        assert.equal((await download).suggestedFilename(), offered);
      }
      const opened = browser.context.waitForEvent("page", { timeout: 5000 }).catch(() => null);
      const link = await page.evaluate(() => {
        try {
          globalThis.photonmill.openLink("about:blank#pm");
          return "";
        } catch (e) {
          return e.message;
        }
      });
      if (link === "") assert.ok(await opened, "a new page opened");
      else assert.equal(link, "the browser blocked the new tab");
    } finally {
      await page.close();
    }
  });
});
