// Render worker bootstrap: instantiates the module the page compiled (sent in
// the first message) and hands over to `worker_main` with the storage kind.
import createModule from "./photonmill_web.js";

self.onmessage = async (event) => {
  const message = event.data || {};
  if (message.type !== "start") return;
  self.onmessage = null;
  try {
    const module = await createModule({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(message.module, imports).then(
          (instance) => receive(instance, message.module),
          (e) => self.postMessage({ type: "failed", error: String(e) }),
        );
        return {};
      },
    });
    module.worker_main(message.store);
  } catch (e) {
    self.postMessage({ type: "failed", error: String(e) });
  }
};
