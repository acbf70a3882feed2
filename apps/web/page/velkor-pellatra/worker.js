// Render worker bootstrap: instantiates the module the page compiled (sent in
// the first message, never fetched or compiled again here) and hands over to
// `worker_main` with the storage kind. A failed start is rethrown outside any
// promise so that it reaches the page as this worker's error event.
import createModule from "./photonmill_web.js";

function rethrow(e) {
  setTimeout(() => {
    throw e;
  });
}

self.onmessage = async (event) => {
  self.onmessage = null;
  const { module, store } = event.data || {};
  let instance;
  try {
    instance = await createModule({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((i) => receive(i, module), rethrow);
        return {};
      },
    });
  } catch (e) {
    rethrow(e);
    return;
  }
  instance.worker_main(store);
};
