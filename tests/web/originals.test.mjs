// Imported originals in browser storage under "originals/{content hash}/{file
// name}": written at once, read into memory on demand and counted by web.stats,
// a missing one and a refused write reported in their words.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { missing, openBrowser, startServer, stats, statsUntil, waitStarted } from "./harness.mjs";
import { dumpStorage } from "./storage_util.mjs";

const skip = missing();

// The application page, with its module instance published for the test (the
// page itself publishes only the automation entry).
async function openWithModule(context, url, query) {
  const page = await context.newPage();
  page.logs = [];
  page.on("console", (m) => page.logs.push(`${m.type()}: ${m.text()}`));
  await page.route("**/velkor-pellatra/index.html*", async (route) => {
    const response = await route.fetch();
    const body = (await response.text()).replace(
      "globalThis.photonmill = { command: module.command };",
      "globalThis.photonmill = { command: module.command }; globalThis.pmTestModule = module;",
    );
    assert.ok(body.includes("pmTestModule"), "the page publishes its automation entry as expected");
    await route.fulfill({ response, body });
  });
  await page.goto(`${url}velkor-pellatra/index.html${query}`);
  await waitStarted(page);
  return page;
}

function call(page, fn, ...args) {
  return page.evaluate(
    async ([source, args]) => {
      try {
        return { ok: true, value: await (0, eval)(`(${source})`)(globalThis.pmTestModule, ...args) };
      } catch (e) {
        return { ok: false, value: e.message };
      }
    },
    [fn.toString(), args],
  );
}

const write = (m, hash, name, size) => m.writeOriginal(hash, name, new Uint8Array(size).fill(7));
const read = (m, path) => m.readOriginal(path);
const release = (m, path) => m.releaseOriginal(path);

describe("originals in browser storage", { skip: skip ?? false }, () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(() => server?.close());

  for (const [kind, query] of [["opfs", ""], ["idb", "?store=idb"], ["memory", "?store=memory"]]) {
    test(`${kind}: written, read on demand, counted, released`, async () => {
      const browser = await openBrowser();
      try {
        const page = await openWithModule(browser.context, server.url, `${query}${query ? "&" : "?"}workers=0`);
        const a = await call(page, write, "ab12", "IMG_0001.CR2", 1000);
        assert.deepEqual(a, { ok: true, value: "originals/ab12/IMG_0001.CR2" });
        const b = await call(page, write, "cd34", "Trip photo.jpg", 24);
        assert.equal(b.ok, true, b.value);
        const stored = Object.keys(await dumpStorage(page));
        if (kind === "memory") assert.deepEqual(stored, []);
        else assert.ok(stored.includes(`${kind}:originals/ab12/IMG_0001.CR2`), stored.join(", "));

        let s = await stats(page);
        assert.deepEqual([s.originalsInMemory, s.originalBytesInMemory], [0, 0], "written, not preloaded");
        assert.deepEqual(await call(page, read, a.value), { ok: true, value: 1000 });
        assert.deepEqual(await call(page, read, b.value), { ok: true, value: 24 });
        s = await stats(page);
        assert.deepEqual([s.originalsInMemory, s.originalBytesInMemory], [2, 1024]);
        await call(page, release, a.value);
        s = await stats(page);
        assert.deepEqual([s.originalsInMemory, s.originalBytesInMemory], [1, 24]);

        assert.deepEqual(await call(page, read, "originals/ab12/NOPE.JPG"), {
          ok: false,
          value: "original NOPE.JPG is not in browser storage",
        });
        for (const [hash, name] of [["ab12", "../catalog.snap"], ["ab/12", "x.jpg"], ["ab12", ""]])
          assert.equal((await call(page, write, hash, name, 1)).ok, false, `${hash} ${name}`);
        assert.equal((await call(page, read, "library/catalog.snap")).ok, false);
      } finally {
        await browser.close();
      }
    });
  }

  test("a refused write tells the user the file was not added", async () => {
    const browser = await openBrowser();
    try {
      const page = await openWithModule(browser.context, server.url, "?store=idb&workers=0");
      await statsUntil(page, (s) => !s.dirty && !s.flushing, "the library's write-backs to finish");
      await page.evaluate(() => {
        IDBObjectStore.prototype.put = function () {
          throw new DOMException("the disk is full", "QuotaExceededError");
        };
      });
      assert.deepEqual(await call(page, write, "ab12", "IMG_0002.CR2", 10), {
        ok: false,
        value: "IMG_0002.CR2 was not added: browser storage refused it (the disk is full). " +
          "Free up space or back up and clear old photos.",
      });
      assert.equal((await stats(page)).saveError, null, "the library's own saving is not affected");
    } finally {
      await browser.close();
    }
  });
});
