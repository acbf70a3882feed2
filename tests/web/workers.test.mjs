// The render workers in a real browser: the pool size from `workers` or the
// hardware thread count, the active photo rendered by a worker or inline, and
// a worker whose start throws reported and left out while the page goes on.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { command, missing, openApp, openBrowser, startServer, stats, statsUntil, waitStarted } from "./harness.mjs";

const skip = missing();

describe("render workers", { skip: skip ?? false }, () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(() => server?.close());

  async function withBrowser(fn, initScript) {
    const browser = await openBrowser();
    try {
      if (initScript) await browser.context.addInitScript(initScript);
      await fn(browser.context);
    } finally {
      await browser.close();
    }
  }

  async function activate(page, id) {
    const r = await command(page, "library.select", JSON.stringify({ ids: [id], active: id }));
    assert.equal(r.ok, true, r.text);
  }

  test("workers=0 renders the active photo inline", () =>
    withBrowser(async (context) => {
      const page = await openApp(context, server.url, "?store=memory&workers=0");
      assert.ok(page.logs.some((l) => l.includes("photonmill: 0 render workers")), page.logs.join("\n"));
      await activate(page, 3);
      let s = await statsUntil(page, (x) => x.workers.inlineJobs === 1, "one inline render");
      assert.deepEqual(s.workers, { alive: 0, ready: 0, remoteJobs: 0, inlineJobs: 1 });
      const set = await command(page, "develop.set", JSON.stringify({ control: "light.exposure", value: 0.5 }));
      assert.equal(set.ok, true, set.text);
      s = await statsUntil(page, (x) => x.workers.inlineJobs === 2, "a second inline render after the edit");
      assert.equal(s.renderQueue, 0);
      assert.equal(s.rendersInFlight, 0);
    }));

  for (const [threads, expected] of [[1, 1], [2, 1], [16, 4]]) {
    test(`hardwareConcurrency ${threads} gives ${expected} worker(s), which render the active photo`, () =>
      withBrowser(
        async (context) => {
          const page = await openApp(context, server.url, "?store=memory");
          assert.equal(await page.evaluate(() => navigator.hardwareConcurrency), threads);
          const s = await statsUntil(page, (x) => x.workers.ready === expected, `${expected} workers ready`, 60000);
          assert.equal(s.workers.alive, expected);
          assert.ok(page.logs.some((l) => l.includes(`photonmill: ${expected} render workers`)), page.logs.join("\n"));
          await activate(page, 5);
          const done = await statsUntil(page, (x) => x.workers.remoteJobs === 1, "a render by a worker", 60000);
          assert.equal(done.workers.inlineJobs, 0);
          assert.equal(done.rendersInFlight, 0);
        },
        `Object.defineProperty(Navigator.prototype, "hardwareConcurrency", { get: () => ${threads} });`,
      ));
  }

  test("without the compiled module on the page, no workers start and renders run inline", () =>
    withBrowser(async (context) => {
      const page = await context.newPage();
      page.logs = [];
      page.on("console", (m) => page.logs.push(`${m.type()}: ${m.text()}`));
      await page.route("**/velkor-pellatra/index.html*", async (route) => {
        const response = await route.fetch();
        const body = (await response.text()).replaceAll("globalThis.photonmillModule", "globalThis.pmUnpublished");
        await route.fulfill({ response, body });
      });
      await page.goto(`${server.url}velkor-pellatra/index.html?store=memory&workers=2`);
      await waitStarted(page);
      assert.ok(
        page.logs.some((l) =>
          l.startsWith(
            "warning: render workers: no compiled module on the page (window.photonmillModule); rendering on the main thread",
          ),
        ),
        page.logs.join("\n"),
      );
      await activate(page, 4);
      const s = await statsUntil(page, (x) => x.workers.inlineJobs === 1, "an inline render");
      assert.deepEqual(s.workers, { alive: 0, ready: 0, remoteJobs: 0, inlineJobs: 1 });
    }));

  test("a worker whose start throws is reported and left out; the page goes on", () =>
    withBrowser(
      async (context) => {
        const page = await openApp(context, server.url, "?store=memory&workers=2");
        const s = await statsUntil(page, (x) => x.workers.alive === 1 && x.workers.ready === 1, "one worker left");
        assert.equal(s.workers.remoteJobs, 0);
        const failed = page.logs.filter((l) => /render worker \d failed: /.test(l));
        assert.equal(failed.length, 1, page.logs.join("\n"));
        assert.match(failed[0], /^error: render worker 0 failed: .+/);
        // The other worker renders; commands keep answering.
        await activate(page, 7);
        await statsUntil(page, (x) => x.workers.remoteJobs === 1, "a render by the remaining worker", 60000);
        assert.equal((await command(page, "library.info", "{}")).ok, true);
        assert.deepEqual((await stats(page)).workers, { alive: 1, ready: 1, remoteJobs: 1, inlineJobs: 0 });
      },
      // The first start message carries no compiled module, so that worker's
      // instantiation throws.
      `(() => {
        const post = Worker.prototype.postMessage;
        let broken = false;
        Worker.prototype.postMessage = function (m, ...rest) {
          if (!broken && m && m.module) {
            broken = true;
            m = { ...m, module: "not a module" };
          }
          return post.call(this, m, ...rest);
        };
      })();`,
    ));
});
