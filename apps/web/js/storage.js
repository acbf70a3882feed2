// Browser storage backends of the page: the origin-private file system ("opfs"),
// IndexedDB ("idb") and nothing persistent ("memory"). Every backend offers the
// same asynchronous operations on paths relative to the storage root, with "/"
// between folder levels:
//   read(path) -> Uint8Array, or null when the file does not exist
//   write(path, bytes)            replace the whole file
//   append(path, offset, bytes)   keep the first `offset` bytes, then `bytes`
//   list(folder) -> names of the files directly inside `folder`
//   remove(path)                  delete one file (absent is fine)
//   clearAll()                    delete everything this page keeps
/* global Module */

var pmStorage = (function () {
  "use strict";

  function errorText(e) {
    if (e && typeof e === "object" && "message" in e) return e.message ? String(e.message) : String(e.name || e);
    return String(e);
  }

  // Paths come from the engine; still, refuse anything that could climb out of
  // the storage root or name a folder by an empty segment.
  function segments(path) {
    var parts = String(path).split("/");
    for (var i = 0; i < parts.length; i++) {
      var p = parts[i];
      if (p === "" || p === "." || p === "..") throw new Error("invalid storage path " + JSON.stringify(path));
    }
    return parts;
  }

  function isNotFound(e) {
    return e && (e.name === "NotFoundError" || e.name === "TypeMismatchError");
  }

  // --- OPFS -------------------------------------------------------------------

  function opfsBackend(root) {
    async function folder(parts, create) {
      var dir = root;
      for (var i = 0; i < parts.length; i++) dir = await dir.getDirectoryHandle(parts[i], { create: create });
      return dir;
    }
    async function fileHandle(path, create) {
      var parts = segments(path);
      var dir = await folder(parts.slice(0, -1), create);
      try {
        return await dir.getFileHandle(parts[parts.length - 1], { create: create });
      } catch (e) {
        if (create && !isNotFound(e)) throw new Error("can't create file " + path + " (" + errorText(e) + ")");
        throw e;
      }
    }
    async function writeAt(path, offset, bytes, keep) {
      var handle = await fileHandle(path, true);
      var stream = await handle.createWritable({ keepExistingData: keep });
      try {
        if (keep) {
          // Whatever lies past the offset is left over from a write that never
          // finished; the file must end up exactly as the engine holds it.
          await stream.truncate(offset);
          await stream.seek(offset);
        }
        await stream.write(bytes);
        await stream.close();
      } catch (e) {
        try {
          await stream.abort();
        } catch (ignored) {
          // The stream is already broken; the first error is the one to report.
        }
        throw e;
      }
    }
    return {
      kind: "opfs",
      read: async function (path) {
        try {
          var file = await (await fileHandle(path, false)).getFile();
          return new Uint8Array(await file.arrayBuffer());
        } catch (e) {
          if (isNotFound(e)) return null;
          throw e;
        }
      },
      write: function (path, bytes) {
        return writeAt(path, 0, bytes, false);
      },
      append: function (path, offset, bytes) {
        return writeAt(path, offset, bytes, true);
      },
      list: async function (path) {
        var dir;
        try {
          dir = await folder(path === "" ? [] : segments(path), false);
        } catch (e) {
          if (isNotFound(e)) return [];
          throw e;
        }
        var names = [];
        for await (var entry of dir.values()) if (entry.kind === "file") names.push(entry.name);
        return names.sort();
      },
      remove: async function (path) {
        var parts = segments(path);
        try {
          var dir = await folder(parts.slice(0, -1), false);
          await dir.removeEntry(parts[parts.length - 1]);
        } catch (e) {
          if (!isNotFound(e)) throw e;
        }
      },
      clearAll: async function () {
        var names = [];
        for await (var key of root.keys()) names.push(key);
        for (var i = 0; i < names.length; i++) await root.removeEntry(names[i], { recursive: true });
      },
    };
  }

  // --- IndexedDB ---------------------------------------------------------------

  function request(r) {
    return new Promise(function (resolve, reject) {
      r.onsuccess = function () {
        resolve(r.result);
      };
      r.onerror = function () {
        reject(r.error || new Error("IndexedDB request failed"));
      };
    });
  }

  function openDatabase() {
    return new Promise(function (resolve, reject) {
      if (typeof indexedDB === "undefined" || !indexedDB) throw new Error("no IndexedDB");
      var r = indexedDB.open("photonmill", 1);
      r.onupgradeneeded = function () {
        if (!r.result.objectStoreNames.contains("files")) r.result.createObjectStore("files");
      };
      r.onsuccess = function () {
        resolve(r.result);
      };
      r.onerror = function () {
        reject(r.error || new Error("IndexedDB open failed"));
      };
      r.onblocked = function () {
        reject(new Error("IndexedDB open blocked by another connection"));
      };
    });
  }

  function done(tx) {
    return new Promise(function (resolve, reject) {
      tx.oncomplete = function () {
        resolve();
      };
      tx.onerror = function () {
        reject(tx.error || new Error("IndexedDB transaction failed"));
      };
      tx.onabort = function () {
        reject(tx.error || new Error("IndexedDB transaction aborted"));
      };
    });
  }

  function toBytes(value) {
    if (value instanceof Uint8Array) return value;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    throw new Error("IndexedDB record is not a byte array");
  }

  function idbBackend(db) {
    async function put(path, bytes) {
      segments(path);
      var tx = db.transaction("files", "readwrite");
      tx.objectStore("files").put(bytes.slice(), path);
      await done(tx);
    }
    return {
      kind: "idb",
      read: async function (path) {
        segments(path);
        var value = await request(db.transaction("files", "readonly").objectStore("files").get(path));
        return value === undefined ? null : toBytes(value);
      },
      write: put,
      append: async function (path, offset, bytes) {
        segments(path);
        // One transaction: the cut and the new bytes land together or not at all.
        var tx = db.transaction("files", "readwrite");
        var files = tx.objectStore("files");
        var finished = done(tx);
        var old = await request(files.get(path));
        var kept = old === undefined ? new Uint8Array(0) : toBytes(old);
        if (kept.length < offset) {
          tx.abort();
          await finished.catch(function () {});
          throw new Error("can't append to " + path + " at " + offset + ": it holds only " + kept.length + " bytes");
        }
        var joined = new Uint8Array(offset + bytes.length);
        joined.set(kept.subarray(0, offset), 0);
        joined.set(bytes, offset);
        files.put(joined, path);
        await finished;
      },
      list: async function (path) {
        var prefix = path === "" ? "" : path + "/";
        var keys = await request(db.transaction("files", "readonly").objectStore("files").getAllKeys());
        var names = [];
        for (var i = 0; i < keys.length; i++) {
          var k = String(keys[i]);
          if (k.startsWith(prefix) && k.indexOf("/", prefix.length) < 0) names.push(k.slice(prefix.length));
        }
        return names.sort();
      },
      remove: async function (path) {
        var tx = db.transaction("files", "readwrite");
        tx.objectStore("files").delete(path);
        await done(tx);
      },
      clearAll: async function () {
        var tx = db.transaction("files", "readwrite");
        tx.objectStore("files").clear();
        await done(tx);
      },
    };
  }

  // --- memory ------------------------------------------------------------------

  // Nothing persistent: the engine's own copy of the library is all there is,
  // so the library's files never come here. What the page writes directly
  // (imported originals) is kept in this backend's memory for the session.
  function memoryBackend() {
    var files = new Map();
    function none() {
      return Promise.reject(new Error("no persistent storage in a memory session"));
    }
    return {
      kind: "memory",
      read: async function (path) {
        segments(path);
        return files.has(path) ? files.get(path).slice() : null;
      },
      write: async function (path, bytes) {
        segments(path);
        files.set(path, bytes.slice());
      },
      append: none,
      list: async function (path) {
        var prefix = path === "" ? "" : path + "/";
        var names = [];
        files.forEach(function (bytes, k) {
          if (k.startsWith(prefix) && k.indexOf("/", prefix.length) < 0) names.push(k.slice(prefix.length));
        });
        return names.sort();
      },
      remove: async function (path) {
        files.delete(path);
      },
      clearAll: async function () {
        files.clear();
      },
    };
  }

  // --- choosing the kind ----------------------------------------------------------

  function opfsOffered() {
    return (
      typeof navigator !== "undefined" &&
      navigator.storage &&
      typeof navigator.storage.getDirectory === "function" &&
      typeof FileSystemFileHandle !== "undefined" &&
      typeof FileSystemFileHandle.prototype.createWritable === "function"
    );
  }

  // `requested` is the page's `store` option ("memory", "idb", anything else).
  // `log(level, text)` reports the fall-backs.
  async function open(kind) {
    if (kind === "memory") return memoryBackend();
    if (kind === "opfs") return opfsBackend(await navigator.storage.getDirectory());
    return idbBackend(await openDatabase());
  }

  async function chooseKind(requested, log) {
    if (requested === "memory") return memoryBackend();
    if (requested !== "idb" && opfsOffered()) {
      try {
        return await open("opfs");
      } catch (e) {
        log("warning", "OPFS unavailable (" + errorText(e) + "); using IndexedDB");
      }
    }
    try {
      return await open("idb");
    } catch (e) {
      log("error", "no browser storage (" + errorText(e) + "); this session won't be saved");
      return memoryBackend();
    }
  }

  // --- preloading -------------------------------------------------------------

  var LIBRARY_FILES = ["catalog.snap", "catalog.log", "presets.json", "view.json", "prefs.json", "ui.json"];

  function validLibraryName(name) {
    return name === "library" || /^library-[A-Za-z0-9-]{1,64}$/.test(name);
  }

  async function activeLibrary(backend, log) {
    var bytes;
    try {
      bytes = await backend.read("active-library");
    } catch (e) {
      log("error", "couldn't read which library is in use from browser storage (" + errorText(e) + ")");
      return "library";
    }
    if (bytes === null) return "library";
    var name = new TextDecoder().decode(bytes).trim();
    return validLibraryName(name) ? name : "library";
  }

  // The active library's files (name -> bytes) and its thumbnail folder listing.
  async function preload(backend, log) {
    var library = await activeLibrary(backend, log);
    var files = new Map();
    var names = LIBRARY_FILES.concat(["thumbs/index.json"]);
    for (var i = 0; i < names.length; i++) {
      var bytes = await backend.read(library + "/" + names[i]);
      if (bytes !== null) files.set(names[i], bytes);
    }
    var thumbs = await backend.list(library + "/thumbs");
    return { library: library, files: files, thumbs: thumbs };
  }

  // --- originals -----------------------------------------------------------------

  // Where an imported original is kept: "originals/{content hash}/{file name}".
  // The name is one path segment and the hash a plain token, so that neither can
  // lead anywhere else in the storage.
  function originalPath(hash, name) {
    hash = String(hash);
    name = String(name);
    if (!/^[A-Za-z0-9_-]{1,128}$/.test(hash)) throw new Error("invalid content hash " + JSON.stringify(hash));
    if (name === "" || name === "." || name === ".." || /[/\\\0]/.test(name) || name.length > 255)
      throw new Error("invalid file name " + JSON.stringify(name));
    return "originals/" + hash + "/" + name;
  }

  async function persistentStorage() {
    if (typeof navigator === "undefined" || !navigator.storage || !navigator.storage.persisted) return false;
    try {
      if (await navigator.storage.persisted()) return true;
      return navigator.storage.persist ? await navigator.storage.persist() : false;
    } catch (e) {
      return false;
    }
  }

  return {
    errorText: errorText,
    open: open,
    chooseKind: chooseKind,
    preload: preload,
    validLibraryName: validLibraryName,
    originalPath: originalPath,
    persistentStorage: persistentStorage,
  };
})();
