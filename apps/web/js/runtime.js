// The module's entry points for the page: `start(chinese_font)`,
// `command(id, params)` and `worker_main(store)`, and the page runtime around
// the engine: the one-tab guard, the storage choice, preloading, the frame loop
// with its command queue, the notices and the minimal canvas.
/* global Module, pmStorage, HEAPU8 */

(function () {
  "use strict";

  var LOCK_NAME = "photonmill-library";
  var BLOCKED_TEXT =
    "Velkor Pellatra is already open in another tab or window of this browser.\n\n" +
    "Switch to that tab, or close it and reload this page. (Two tabs would overwrite each other's changes.)";
  var RESET_QUESTION =
    "?reset deletes the Velkor Pellatra library stored in this browser, including every imported photo. " +
    "This can't be undone. Delete it?";
  var EXPERIMENTAL_NOTICE =
    "Velkor Pellatra in the browser is experimental. Your library is kept in this browser's storage: " +
    "keep your original photos elsewhere and back up with File \u25B8 Back Up Library\u2026.";
  var NOT_PERSISTENT_NOTICE =
    "This browser may delete Velkor Pellatra's library when it runs short of space (persistent storage " +
    "wasn't granted). Keep your original photos elsewhere and use File \u25B8 Back Up Library\u2026 now and then.";
  var BLOCKING_STYLE =
    "position:fixed;inset:0;z-index:10;display:flex;align-items:center;justify-content:center;padding:32px;" +
    "background:#1c1c1c;color:#e0e0e0;font:15px/1.5 system-ui,-apple-system,'Segoe UI',sans-serif;" +
    "text-align:center;white-space:pre-line";

  var app = null; // set once the engine exists
  var early = []; // commands sent before the engine exists
  var settles = new Map();
  var nextToken = 1;
  var frameRequested = false;
  var frames = 0;
  var firstFrameMs = null;

  function log(level, text) {
    if (level === "error") console.error(text);
    else if (level === "warning") console.warn(text);
    else console.info(text);
  }

  function startOptions(search) {
    var options = {};
    var query = search.charAt(0) === "?" ? search.slice(1) : search;
    query.split("&").forEach(function (pair) {
      if (pair === "") return;
      var eq = pair.indexOf("=");
      var name = decodeURIComponent(eq < 0 ? pair : pair.slice(0, eq));
      options[name] = eq < 0 ? "" : decodeURIComponent(pair.slice(eq + 1).replace(/\+/g, " "));
    });
    return options;
  }

  function showBlocking(text) {
    var el = document.getElementById("photonmill_blocking");
    if (!el) {
      el = document.createElement("div");
      el.id = "photonmill_blocking";
      el.setAttribute("style", BLOCKING_STYLE);
      document.body.appendChild(el);
    }
    el.textContent = text;
    var loading = document.getElementById("photonmill_loading");
    if (loading) loading.remove();
  }

  // Holds the lock for the life of the page; answers false when another page has it.
  function oneTabGuard() {
    return new Promise(function (resolve) {
      var fallBack = function (e) {
        log("warning", "Web Locks request failed, starting without the one-tab guard: " + pmStorage.errorText(e));
        resolve(true);
      };
      if (typeof navigator === "undefined" || !navigator.locks || !navigator.locks.request) {
        fallBack(new Error("this browser has no Web Locks"));
        return;
      }
      try {
        navigator.locks
          .request(LOCK_NAME, { ifAvailable: true }, function (lock) {
            if (!lock) {
              resolve(false);
              return undefined;
            }
            resolve(true);
            return new Promise(function () {});
          })
          .catch(fallBack);
      } catch (e) {
        fallBack(e);
      }
    });
  }

  // --- frame loop ---------------------------------------------------------------

  function requestFrame() {
    if (frameRequested || !app) return;
    frameRequested = true;
    // Animation frames stop in a hidden tab; queued commands must still run.
    if (document.hidden) setTimeout(frame, 50);
    else requestAnimationFrame(frame);
  }

  function frame() {
    frameRequested = false;
    try {
      Module._pm_web_frame(performance.now());
    } catch (e) {
      // A fault in one frame must not stop the loop: the queued commands and
      // the interface need the next one.
      log("error", "photonmill: frame failed: " + pmStorage.errorText(e));
    }
    frames++;
    if (firstFrameMs === null) firstFrameMs = performance.now();
    // The interface is drawn every frame.
    requestFrame();
  }

  function notice(text) {
    Module.ccall("pm_web_notice", null, ["string", "number"], [text, performance.now()]);
    requestFrame();
  }

  // --- render workers -------------------------------------------------------------
  // The pool's rules live in the module (the render pool); this script creates
  // the workers, posts what the pool sends and hands their messages over.

  var workerList = []; // by slot
  var workerStore = "memory";

  function startWorkers(options, kind) {
    var option = options.workers !== undefined && /^[0-9]+$/.test(options.workers) ? Number(options.workers) : -1;
    var threads = (typeof navigator !== "undefined" && navigator.hardwareConcurrency) || 1;
    workerStore = kind;
    Module.ccall("pm_web_start_workers", null, ["number", "number", "number", "string"], [
      option,
      threads,
      globalThis.photonmillModule ? 1 : 0,
      kind,
    ]);
  }

  // Answers an empty text, or why the worker could not be created.
  Module.pmWorkerStart = function (slot) {
    var w;
    try {
      if (typeof Worker === "undefined") throw new Error("this browser has no Web Workers");
      w = new Worker(new URL("worker.js", document.baseURI), { type: "module", name: "photonmill-render-" + slot });
    } catch (e) {
      return pmStorage.errorText(e);
    }
    workerList[slot] = w;
    w.onmessage = function (event) {
      workerMessage(slot, event.data);
    };
    w.onerror = function (event) {
      event.preventDefault();
      var text = heapText(event.message || "error");
      try {
        Module._pm_web_worker_error(slot, text);
      } finally {
        Module._free(text);
      }
    };
    w.postMessage({ module: globalThis.photonmillModule, store: workerStore });
    return "";
  };

  Module.pmWorkerPost = function (slot, id, job) {
    workerList[slot].postMessage({ id: id, job: job });
  };

  Module.pmWorkerTerminate = function (slot) {
    workerList[slot].terminate();
  };

  // A worker's message as it came: anything but an object is ignored; the
  // pool checks the members of a reply.
  function workerMessage(slot, m) {
    if (m === null || typeof m !== "object") return;
    if (m.ready === true) {
      Module._pm_web_worker_ready(slot);
      return;
    }
    var number = function (v) {
      return typeof v === "number" ? v : NaN;
    };
    var ok = m.ok === true;
    var rgba = ok && m.rgba instanceof Uint8Array ? m.rgba : null;
    var err = typeof m.err === "string" ? heapText(m.err) : 0;
    var pixels = rgba ? Module._malloc(Math.max(1, rgba.length)) : 0;
    if (rgba) HEAPU8.set(rgba, pixels);
    try {
      Module._pm_web_worker_reply(slot, number(m.id), ok ? 1 : 0, err, number(m.w), number(m.h), pixels,
        rgba ? rgba.length : 0, number(m.ms));
    } finally {
      if (err) Module._free(err);
      if (pixels) Module._free(pixels);
    }
  }

  // --- start --------------------------------------------------------------------------

  async function startAsync(options, chineseFont, language) {
    if (!(await oneTabGuard())) {
      showBlocking(BLOCKED_TEXT);
      return;
    }
    var canvas = document.getElementById("photonmill_canvas");
    if (!canvas) throw new Error('missing <canvas id="photonmill_canvas">');

    var backend = await pmStorage.chooseKind(options.store, log);
    if (options.reset !== undefined) {
      if (confirm(RESET_QUESTION)) {
        try {
          await backend.clearAll();
          log("info", "photonmill: storage cleared (?reset)");
        } catch (e) {
          log("error", "clearing storage: " + pmStorage.errorText(e));
        }
      } else log("info", "photonmill: ?reset declined; storage kept");
    }

    var t0 = performance.now();
    var loaded = { library: "library", files: new Map(), thumbs: [] };
    if (backend.kind !== "memory") loaded = await pmStorage.preload(backend, log);
    var bytes = 0;
    loaded.files.forEach(function (b) {
      bytes += b.length;
    });
    log(
      "info",
      "photonmill: storage " + backend.kind + " opened in " + Math.round(performance.now() - t0) + " ms (" +
        loaded.thumbs.length + " thumbnails indexed, " + (bytes / 1048576).toFixed(1) + " MB)"
    );

    loaded.files.forEach(function (bytes, name) {
      var ptr = Module._malloc(Math.max(1, bytes.length));
      HEAPU8.set(bytes, ptr);
      Module.ccall("pm_web_preload", null, ["string", "number", "number"], [name, ptr, bytes.length]);
      Module._free(ptr);
    });
    var error = Module.ccall("pm_web_open", "string", ["string", "string", "string"], [
      backend.kind,
      loaded.library,
      language,
    ]);
    if (error !== "") throw new Error(error);
    startWorkers(options, backend.kind);
    notice(EXPERIMENTAL_NOTICE);
    if (backend.kind !== "memory") {
      pmStorage.persistentStorage().then(function (granted) {
        log("info", "photonmill: persistent storage " + (granted ? "granted" : "not granted"));
        if (!granted) notice(NOT_PERSISTENT_NOTICE);
      });
    }

    var fontPtr = Module._malloc(Math.max(1, chineseFont.length));
    HEAPU8.set(chineseFont, fontPtr);
    error = Module.ccall("pm_web_start_interface", "string", ["number", "number"], [fontPtr, chineseFont.length]);
    Module._free(fontPtr);
    if (error !== "") throw new Error(error);
    app = { canvas: canvas, backend: backend };
    installDrop(canvas);
    early.forEach(function (c) {
      queue(c.id, c.params, c.token);
    });
    early = [];

    if (typeof ResizeObserver !== "undefined") new ResizeObserver(requestFrame).observe(canvas);
    document.addEventListener("visibilitychange", requestFrame);
    var loading = document.getElementById("photonmill_loading");
    if (loading) loading.remove();
    requestFrame();
    if (options.bench !== undefined)
      runBench().catch(function (e) {
        log("error", "photonmill: bench failed: " + pmStorage.errorText(e));
      });
  }

  // --- performance script (?bench) ----------------------------------------------------

  var BENCH_PARTIAL_NOTICE =
    "?bench: thumbnails and the detail view are not built yet, so thumbs_done_ms and open_detail_ms are not " +
    "measured; the renders ran inline on the main thread.";

  // One inline render of the active photo, in milliseconds.
  function benchRender(longEdge, draft) {
    var t0 = performance.now();
    var error = Module.ccall("pm_web_bench_render", "string", ["number", "number"], [longEdge, draft ? 1 : 0]);
    if (error !== "") throw new Error(error);
    return performance.now() - t0;
  }

  function median(list) {
    var sorted = list.slice().sort(function (a, b) {
      return a - b;
    });
    var mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  }

  function later() {
    return new Promise(function (resolve) {
      setTimeout(resolve, 16);
    });
  }

  async function timed(id, params) {
    var t0 = performance.now();
    var text = await Module.command(id, JSON.stringify(params));
    return { ms: performance.now() - t0, result: JSON.parse(text) };
  }

  // The fixed sequence through the command dispatch. Thumbnails and the
  // detail view do not exist yet: their times stay null rather than made up.
  async function runBench() {
    while (firstFrameMs === null) await later();
    var results = {
      first_frame_ms: firstFrameMs,
      thumbs_done_ms: null,
      open_detail_ms: null,
      slider_draft_ms: null,
      slider_draft_median_ms: null,
      slider_draft_mean_ms: null,
      slider_job_ms: null,
      release_full_ms: null,
      frames: 0,
    };
    var framesBefore = frames;
    await timed("library.selectAll", {});
    var ids = (await timed("library.state", {})).result.selection.ids;
    if (ids.length === 0) throw new Error("the library has no photos to run the benchmark on");
    await timed("library.select", { ids: [ids[0]], active: ids[0] });
    await timed("develop.beginInteraction", { label: "Exposure" });
    var drafts = [];
    var jobs = [];
    for (var i = 1; i <= 10; i++) {
      drafts.push((await timed("develop.set", { control: "light.exposure", value: i / 10 })).ms);
      jobs.push(benchRender(640, true));
    }
    await timed("develop.endInteraction", {});
    results.release_full_ms = benchRender(1600, false);
    await timed("edit.undo", {});
    results.slider_draft_ms = drafts.reduce(function (a, b) {
      return a + b;
    }, 0);
    results.slider_draft_median_ms = median(drafts);
    results.slider_draft_mean_ms = results.slider_draft_ms / drafts.length;
    results.slider_job_ms = median(jobs);
    results.frames = frames - framesBefore;
    log("info", "photonmill: bench " + JSON.stringify(results));
    notice(BENCH_PARTIAL_NOTICE);
    return results;
  }

  // A text copied into the module's heap, NUL-terminated. Not through ccall's
  // "string" arguments: those are copied onto the module's small stack, which a
  // long parameter text would overrun.
  function heapText(text) {
    var bytes = new TextEncoder().encode(text);
    var ptr = Module._malloc(bytes.length + 1);
    HEAPU8.set(bytes, ptr);
    HEAPU8[ptr + bytes.length] = 0;
    return ptr;
  }

  function queue(id, params, token) {
    var idPtr = heapText(id);
    var paramsPtr = heapText(params);
    try {
      Module._pm_web_command(idPtr, paramsPtr, token);
    } finally {
      Module._free(idPtr);
      Module._free(paramsPtr);
    }
    requestFrame();
  }

  Module.pmSettle = function (token, ok, text) {
    var s = settles.get(token);
    if (!s) return;
    settles.delete(token);
    if (ok) s.resolve(text);
    else s.reject(text);
  };

  // A write-back of the browser store: the bytes are already a copy.
  Module.pmBackendWrite = function (token, path, append, offset, bytes) {
    var backend = app.backend;
    var written = append ? backend.append(path, offset, bytes) : backend.write(path, bytes);
    written.then(
      function () {
        Module.ccall("pm_web_backend_done", null, ["number", "number"], [token, 0]);
      },
      function (e) {
        Module.ccall("pm_web_backend_done", null, ["number", "string"], [token, pmStorage.errorText(e)]);
      }
    );
  };
  // The storage backends, for the page's own tests of them.
  Module.pmStorage = pmStorage;

  // --- files in and out -------------------------------------------------------------
  // The rules (when files are refused, when the import runs, the notices) live
  // in the module; this script reads the File objects, writes the originals
  // and drives the input element, the Blob URLs and the windows.

  // Picked or dropped files: each is held by the module and written to
  // browser storage; the module imports the stored ones together.
  async function takeFiles(files) {
    if (!app || files.length === 0) return;
    if (!Module.ccall("pm_web_files_arriving", "number", ["number", "number"], [files.length, performance.now()])) {
      requestFrame();
      return;
    }
    await Promise.all(files.map(storeFile));
    requestFrame();
  }

  async function storeFile(file) {
    var name = String(file.name);
    var bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      Module.ccall("pm_web_file_unreadable", null, ["string", "string", "number"], [
        name,
        pmStorage.errorText(e),
        performance.now(),
      ]);
      return;
    }
    var ptr = Module._malloc(Math.max(1, bytes.length));
    HEAPU8.set(bytes, ptr);
    var path = Module.ccall("pm_web_hold_file", "string", ["string", "number", "number", "number"], [
      name,
      ptr,
      bytes.length,
      performance.now(),
    ]);
    Module._free(ptr);
    if (path === "") return;
    try {
      await app.backend.write(path, bytes);
    } catch (e) {
      Module.ccall("pm_web_file_refused", null, ["string", "string", "string", "number"], [
        path,
        name,
        pmStorage.errorText(e),
        performance.now(),
      ]);
      return;
    }
    Module.ccall("pm_web_file_stored", null, ["string"], [path]);
  }

  function installDrop(canvas) {
    canvas.addEventListener("dragover", function (e) {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    });
    canvas.addEventListener("drop", function (e) {
      e.preventDefault();
      var files = e.dataTransfer ? Array.from(e.dataTransfer.files || []) : [];
      takeFiles(files).catch(function (err) {
        log("error", "photonmill: taking dropped files failed: " + pmStorage.errorText(err));
      });
    });
  }

  var pickerInput = null;

  // The hidden input of the file picker; one at a time (a cancelled pick
  // leaves its input behind until the next).
  Module.pmPickFiles = function (accept) {
    if (pickerInput) pickerInput.remove();
    var input = document.createElement("input");
    input.type = "file";
    input.multiple = true;
    input.accept = accept;
    input.style.display = "none";
    input.addEventListener("change", function () {
      var files = Array.from(input.files || []);
      input.remove();
      if (pickerInput === input) pickerInput = null;
      takeFiles(files).catch(function (err) {
        log("error", "photonmill: taking picked files failed: " + pmStorage.errorText(err));
      });
    });
    document.body.appendChild(input);
    pickerInput = input;
    input.click();
  };

  // Answers an empty text or the error.
  Module.pmDownload = function (name, type, bytes) {
    var url = null;
    try {
      url = URL.createObjectURL(new Blob([bytes], { type: type }));
      var a = document.createElement("a");
      a.href = url;
      a.download = name;
      a.style.display = "none";
      document.body.appendChild(a);
      a.click();
      a.remove();
      return "";
    } catch (e) {
      return pmStorage.errorText(e);
    } finally {
      // Some browsers read the URL after the click has returned.
      if (url !== null) {
        var made = url;
        setTimeout(function () {
          URL.revokeObjectURL(made);
        }, 1000);
      }
    }
  };

  Module.pmOpenLink = function (url) {
    if (typeof window === "undefined" || typeof window.open !== "function") return "no window";
    try {
      return window.open(url, "_blank") ? "" : "the browser blocked the new tab";
    } catch (e) {
      return pmStorage.errorText(e);
    }
  };

  // For the automation entry.
  Module.pickFiles = function () {
    started();
    Module.ccall("pm_web_pick_files", null, [], []);
  };

  Module.saveDownload = function (name, bytes) {
    started();
    bytes = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    var ptr = Module._malloc(Math.max(1, bytes.length));
    HEAPU8.set(bytes, ptr);
    var nameText = heapText(String(name));
    try {
      var error = UTF8ToString(Module._pm_web_save_download(nameText, ptr, bytes.length));
      if (error !== "") throw new Error(error);
    } finally {
      Module._free(nameText);
      Module._free(ptr);
    }
  };

  Module.openLink = function (url) {
    started();
    var urlText = heapText(String(url));
    try {
      var error = UTF8ToString(Module._pm_web_open_link(urlText));
      if (error !== "") throw new Error(error);
    } finally {
      Module._free(urlText);
    }
  };

  // --- originals ------------------------------------------------------------------

  // Imported files go straight to browser storage (not through the library's
  // write-backs) and are read into memory only when needed. Answers the path.
  Module.writeOriginal = async function (hash, name, bytes) {
    var path = pmStorage.originalPath(hash, name);
    try {
      await started().backend.write(path, bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
    } catch (e) {
      throw new Error(
        name + " was not added: browser storage refused it (" + pmStorage.errorText(e) + "). " +
          "Free up space or back up and clear old photos."
      );
    }
    return path;
  };

  // Reads an original into the module's memory, where the engine finds it,
  // until releaseOriginal. Answers its size in bytes.
  Module.readOriginal = async function (path) {
    path = String(path);
    if (!path.startsWith("originals/")) throw new Error("not an original: " + JSON.stringify(path));
    var bytes = await started().backend.read(path);
    if (bytes === null) throw new Error("original " + path.slice(path.lastIndexOf("/") + 1) + " is not in browser storage");
    var ptr = Module._malloc(Math.max(1, bytes.length));
    HEAPU8.set(bytes, ptr);
    Module.ccall("pm_web_hold_original", null, ["string", "number", "number"], [path, ptr, bytes.length]);
    Module._free(ptr);
    return bytes.length;
  };

  Module.releaseOriginal = function (path) {
    started();
    Module.ccall("pm_web_release_original", null, ["string"], [String(path)]);
  };

  function started() {
    if (!app) throw new Error("Velkor Pellatra has not started yet");
    return app;
  }

  Module.start = function (chineseFont) {
    log("info", "photonmill: wasm instantiated at " + performance.now().toFixed(3) + " ms");
    var tags = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || ""];
    var language = Module.ccall("pm_web_default_language", "string", ["string"], [JSON.stringify(Array.from(tags))]);
    log("info", "photonmill: default language " + (language || "en") + " from the browser's languages");
    var font = chineseFont instanceof Uint8Array ? chineseFont : new Uint8Array(0);
    if (font.length === 0)
      log("warning", "photonmill: no Simplified Chinese font supplied; Chinese-only glyphs will show as boxes");
    var options = startOptions(location.search);
    startAsync(options, font, language).catch(function (e) {
      var text = "Velkor Pellatra failed to start: " + pmStorage.errorText(e);
      log("error", text);
      var status = document.getElementById("photonmill_status");
      if (status) status.textContent = text;
    });
  };

  Module.command = function (id, params) {
    return new Promise(function (resolve, reject) {
      var token = nextToken++;
      settles.set(token, { resolve: resolve, reject: reject });
      var idText = String(id);
      var paramsText = String(params);
      if (app) queue(idText, paramsText, token);
      else early.push({ id: idText, params: paramsText, token: token });
    });
  };

  // --- inside a render worker -------------------------------------------------------

  // Opens the worker's own access to the page's storage (none for "memory"),
  // says it is ready and takes the jobs, one at a time.
  Module.worker_main = function (store) {
    var storage = { backend: null, error: "no storage in a memory session" };
    var opened =
      store === "memory"
        ? Promise.resolve()
        : pmStorage.open(store).then(
            function (backend) {
              storage.backend = backend;
            },
            function (e) {
              storage.error = "render worker: no storage (" + pmStorage.errorText(e) + ")";
              log("warning", storage.error);
            }
          );
    opened.then(function () {
      var queue = Promise.resolve();
      self.onmessage = function (event) {
        queue = queue.then(function () {
          return workerJob(storage, event.data);
        });
      };
      postMessage({ ready: true });
    });
  };

  // Jobs whose original this worker can't read fail with its storage error.
  async function workerJob(storage, m) {
    m = m !== null && typeof m === "object" ? m : {};
    if (m.job === undefined) {
      postMessage({ id: m.id, ok: false, err: "no job" });
      return;
    }
    var job = heapText(String(m.job));
    try {
      var path = UTF8ToString(Module._pm_worker_needs(job));
      if (path !== "") {
        var name = path.slice(path.lastIndexOf("/") + 1);
        if (!storage.backend) throw new Error(storage.error);
        var bytes = await storage.backend.read(path);
        if (bytes === null) throw new Error("original " + name + " is not in browser storage");
        var ptr = Module._malloc(Math.max(1, bytes.length));
        HEAPU8.set(bytes, ptr);
        var pathText = heapText(path);
        Module._pm_worker_hold(pathText, ptr, bytes.length);
        Module._free(pathText);
        Module._free(ptr);
      }
      Module._pm_worker_render(typeof m.id === "number" ? m.id : NaN, job);
    } catch (e) {
      postMessage({ id: m.id, ok: false, err: pmStorage.errorText(e) });
    } finally {
      Module._free(job);
    }
  }

  // The render's reply; the pixel and histogram copies are handed over whole.
  Module.pmWorkerReply = function (id, ok, err, w, h, rgba, hist, ms) {
    if (!ok) postMessage({ id: id, ok: false, err: err });
    else postMessage({ id: id, ok: true, w: w, h: h, rgba: rgba, hist: hist, ms: ms }, [rgba.buffer, hist.buffer]);
  };
})();
