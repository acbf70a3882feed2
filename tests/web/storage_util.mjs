// Reads and seeds the page origin's browser storage from inside a page, for
// tests that compare storage before and after.

// Every file of the OPFS root and every record of the IndexedDB "files" store,
// as {"opfs:path" | "idb:key": hex}. Opens nothing that does not exist yet.
export function dumpStorage(page) {
  return page.evaluate(async () => {
    const hex = (b) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, "0")).join("");
    const out = {};
    async function walk(dir, prefix) {
      for await (const [name, handle] of dir.entries()) {
        if (handle.kind === "directory") {
          out[`opfs:${prefix}${name}/`] = "";
          await walk(handle, `${prefix}${name}/`);
        } else out[`opfs:${prefix}${name}`] = hex(await (await handle.getFile()).arrayBuffer());
      }
    }
    await walk(await navigator.storage.getDirectory(), "");
    const names = (await indexedDB.databases()).map((d) => d.name);
    if (names.includes("photonmill")) {
      const db = await new Promise((resolve, reject) => {
        const r = indexedDB.open("photonmill");
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
      if (db.objectStoreNames.contains("files")) {
        const store = db.transaction("files").objectStore("files");
        const keys = await new Promise((resolve) => {
          const r = store.getAllKeys();
          r.onsuccess = () => resolve(r.result);
        });
        for (const key of keys) {
          const value = await new Promise((resolve) => {
            const r = db.transaction("files").objectStore("files").get(key);
            r.onsuccess = () => resolve(r.result);
          });
          out[`idb:${key}`] = hex(value);
        }
      }
      db.close();
    }
    return out;
  });
}

// Writes files ({path: text}) into the page's storage through the module's own
// backend of `kind` ("opfs" or "idb").
export function seedStorage(page, kind, files) {
  return withBackend(page, kind, async (backend, files) => {
    for (const [path, text] of Object.entries(files)) await backend.write(path, new TextEncoder().encode(text));
  }, files);
}

// Runs `fn(backend, arg)` inside the page on a fresh instance of the module's
// `kind` backend; returns what it returns.
export function withBackend(page, kind, fn, arg) {
  return page.evaluate(
    async ([kind, source, arg]) => {
      const { default: createModule } = await import(new URL("photonmill_web.js", location.href).href);
      const module = await createModule({
        locateFile: (name) => new URL(name.replace(".wasm", "_bg.wasm"), location.href).href,
      });
      const backend = await module.pmStorage.open(kind);
      return (0, eval)(`(${source})`)(backend, arg);
    },
    [kind, fn.toString(), arg],
  );
}
