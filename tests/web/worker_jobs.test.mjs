// One render worker driven by hand in a real browser: it is given the page's
// compiled module, reads a job's original from browser storage itself, and
// answers malformed and failing jobs with their texts.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { missing, openBrowser, startServer, waitStarted } from "./harness.mjs";

const skip = missing();
const jpeg = "../shared/testdata/debian-goexif/has-lens-info.jpg";

// The job text with the members in their order; `origin` and size vary.
function jobText(origin, edge) {
  return JSON.stringify({
    cache_generation: 1, source_identity: null, level: "preview", origin, max_edge: edge, raw: false,
    relative_wb: false, legacy_relative_wb: false, as_shot_temp: null, as_shot_tint: null, lens: null,
    native_long: null, settings: {}, max_w: edge, max_h: edge, draft: true, apply_crop: true, thumb: null,
    thumb_cached: false, stages: null, overlay: [0, null], window: null,
  });
}

describe("a render worker's jobs", { skip: skip ?? false }, () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(() => server?.close());

  test("reads the original from storage, renders it, and answers bad jobs with their texts", async (t) => {
    if (!existsSync(jpeg)) return t.skip(`${jpeg} not found`);
    const browser = await openBrowser();
    try {
      const page = await browser.context.newPage();
      await page.route("**/velkor-pellatra/index.html*", async (route) => {
        const response = await route.fetch();
        const body = (await response.text()).replace(
          "globalThis.photonmill = { command: module.command };",
          "globalThis.photonmill = { command: module.command }; globalThis.pmTestModule = module;",
        );
        await route.fulfill({ response, body });
      });
      await page.goto(`${server.url}velkor-pellatra/index.html?store=idb&workers=0`);
      await waitStarted(page);
      const bytes = Array.from(readFileSync(jpeg));
      const replies = await page.evaluate(
        async ([bytes, jobs]) => {
          const path = await globalThis.pmTestModule.writeOriginal("h1", "lens.jpg", new Uint8Array(bytes));
          const messages = [];
          let wake = null;
          const next = () =>
            messages.length ? Promise.resolve(messages.shift()) : new Promise((r) => (wake = r)).then(() => messages.shift());
          const start = (store) => {
            const worker = new Worker(new URL("worker.js", document.baseURI), { type: "module" });
            worker.onmessage = (e) => {
              messages.push(e.data);
              if (wake) wake();
            };
            worker.postMessage({ module: globalThis.photonmillModule, store });
            return worker;
          };
          let worker = start("idb");
          const out = [await next()];
          for (const m of [
            { id: 1, job: jobs.file.replace("PATH", path) },
            { id: 2, job: jobs.file.replace("PATH", path) },
            { id: 3 },
            { id: 4, job: "{" },
            { id: 5, job: jobs.file.replace("PATH", "originals/h1/gone.jpg") },
          ]) {
            worker.postMessage(m);
            const r = await next();
            out.push(r.ok ? { id: r.id, ok: r.ok, w: r.w, h: r.h, rgba: r.rgba.length, hist: r.hist.length } : r);
          }
          worker.terminate();
          // A worker without storage can't read originals.
          worker = start("memory");
          await next();
          worker.postMessage({ id: 6, job: jobs.file.replace("PATH", path) });
          out.push(await next());
          worker.terminate();
          return out;
        },
        [bytes, { file: jobText({ type: "file", path: "PATH" }, 100) }],
      );
      assert.deepEqual(replies[0], { ready: true });
      assert.deepEqual(replies[1], { id: 1, ok: true, w: 50, h: 100, rgba: 50 * 100 * 4, hist: 768 });
      assert.deepEqual(replies[2], { ...replies[1], id: 2 });
      assert.deepEqual(replies[3], { id: 3, ok: false, err: "no job" });
      assert.equal(replies[4].id, 4);
      assert.equal(replies[4].ok, false);
      assert.match(replies[4].err, /^render job: .*parse error/);
      assert.deepEqual(replies[5], { id: 5, ok: false, err: "original gone.jpg is not in browser storage" });
      assert.deepEqual(replies[6], { id: 6, ok: false, err: "no storage in a memory session" });
    } finally {
      await browser.close();
    }
  });
});
