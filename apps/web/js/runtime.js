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
  var lines = [];
  var workers = { list: [], alive: 0, ready: 0 };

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
    Module._pm_web_frame(performance.now());
    draw();
    // The canvas is redrawn every frame, as the interface will be.
    requestFrame();
  }

  function drawLines(list) {
    lines = list;
  }

  function draw() {
    var canvas = app.canvas;
    var dpr = window.devicePixelRatio || 1;
    var width = Math.max(1, Math.round(canvas.clientWidth * dpr));
    var height = Math.max(1, Math.round(canvas.clientHeight * dpr));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    var g = app.context;
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.fillStyle = "#181818";
    g.fillRect(0, 0, canvas.clientWidth, canvas.clientHeight);
    g.font = "14px system-ui, -apple-system, 'Segoe UI', sans-serif";
    g.textBaseline = "top";
    var y = 16;
    var maxWidth = canvas.clientWidth - 32;
    g.fillStyle = "#e0e0e0";
    g.fillText("Velkor Pellatra", 16, y);
    y += 28;
    g.fillStyle = "#cfcbd6";
    lines.forEach(function (text) {
      // Wrap at word boundaries so long lists stay readable.
      var line = "";
      text.split(" ").forEach(function (word) {
        var next = line === "" ? word : line + " " + word;
        if (line !== "" && g.measureText(next).width > maxWidth) {
          g.fillText(line, 16, y);
          y += 20;
          line = word;
        } else line = next;
      });
      g.fillText(line, 16, y);
      y += 24;
    });
  }

  function notice(text) {
    Module.ccall("pm_web_notice", null, ["string", "number"], [text, performance.now()]);
    requestFrame();
  }

  // --- render workers -------------------------------------------------------------

  function workerCount(options) {
    if (options.workers !== undefined) {
      var n = Number(options.workers);
      if (Number.isInteger(n) && n >= 0) return Math.min(n, 4);
    }
    var threads = (typeof navigator !== "undefined" && navigator.hardwareConcurrency) || 1;
    return Math.max(0, Math.min(4, threads - 1));
  }

  function reportWorkers() {
    Module._pm_web_set_workers(workers.alive, workers.ready);
  }

  function startWorkers(count, kind) {
    if (typeof Worker === "undefined" || !globalThis.photonmillModule) return;
    for (var i = 0; i < count; i++) {
      var w;
      try {
        w = new Worker(new URL("worker.js", document.baseURI), { type: "module", name: "photonmill-render-" + i });
      } catch (e) {
        log("warning", "render worker could not start: " + pmStorage.errorText(e));
        continue;
      }
      var state = { worker: w, ready: false, failed: false };
      workers.list.push(state);
      workers.alive++;
      w.onmessage = function (state) {
        return function (event) {
          var m = event.data || {};
          if (m.type === "ready" && !state.ready && !state.failed) {
            state.ready = true;
            workers.ready++;
          } else if (m.type === "failed" && !state.failed) {
            log("warning", "render worker failed: " + m.error);
            fail(state);
          }
          reportWorkers();
        };
      }(state);
      w.onerror = function (state) {
        return function (event) {
          log("warning", "render worker failed: " + (event.message || "error"));
          fail(state);
          reportWorkers();
        };
      }(state);
      w.postMessage({ type: "start", module: globalThis.photonmillModule, store: kind });
    }
    reportWorkers();
  }

  function fail(state) {
    state.failed = true;
    workers.alive--;
    if (state.ready) workers.ready--;
    state.worker.terminate();
  }

  // --- start --------------------------------------------------------------------------

  async function startAsync(options) {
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
    var error = Module.ccall("pm_web_open", "string", ["string", "string"], [backend.kind, loaded.library]);
    if (error !== "") throw new Error(error);
    app = { canvas: canvas, context: canvas.getContext("2d"), backend: backend };
    early.forEach(function (c) {
      queue(c.id, c.params, c.token);
    });
    early = [];
    startWorkers(workerCount(options), backend.kind);
    notice(EXPERIMENTAL_NOTICE);
    if (backend.kind !== "memory") {
      pmStorage.persistentStorage().then(function (granted) {
        log("info", "photonmill: persistent storage " + (granted ? "granted" : "not granted"));
        if (!granted) notice(NOT_PERSISTENT_NOTICE);
      });
    }

    if (typeof ResizeObserver !== "undefined") new ResizeObserver(requestFrame).observe(canvas);
    document.addEventListener("visibilitychange", requestFrame);
    var loading = document.getElementById("photonmill_loading");
    if (loading) loading.remove();
    requestFrame();
    if (options.bench !== undefined)
      log("warning", "photonmill: ?bench needs the loupe and the develop commands, which this build doesn't have yet");
  }

  function queue(id, params, token) {
    Module.ccall("pm_web_command", null, ["string", "string", "number"], [id, params, token]);
    requestFrame();
  }

  Module.pmSettle = function (token, ok, text) {
    var s = settles.get(token);
    if (!s) return;
    settles.delete(token);
    if (ok) s.resolve(text);
    else s.reject(text);
  };

  Module.pmDraw = drawLines;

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

  Module.start = function (chineseFont) {
    log("info", "photonmill: wasm instantiated at " + performance.now().toFixed(3) + " ms");
    var languages = (navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language]);
    log("info", "photonmill: default language " + (languages[0] || "en") + " from the browser's languages");
    if (!chineseFont || chineseFont.length === 0)
      log("warning", "photonmill: no Simplified Chinese font supplied; Chinese-only glyphs will show as boxes");
    var options = startOptions(location.search);
    startAsync(options).catch(function (e) {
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

  // Inside a render worker: opens its own access to the page's storage and says
  // it is ready. Rendering arrives with the render jobs.
  Module.worker_main = function (store) {
    pmStorage
      .open(store)
      .then(function () {
        postMessage({ type: "ready", store: store });
      })
      .catch(function (e) {
        postMessage({ type: "failed", error: pmStorage.errorText(e) });
      });
  };
})();
