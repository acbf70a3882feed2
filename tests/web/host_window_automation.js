// Run by the window test inside the desktop window's page once it started
// (the body of an async function; its result is printed as JSON).
const info = JSON.parse(await globalThis.photonmill.command("library.info", "{}"));
// The render workers start beside the page; give them a moment to report.
let stats;
for (let i = 0; i < 50; i++) {
  stats = JSON.parse(await globalThis.photonmill.command("web.stats", "{}"));
  if (stats.workers.ready === stats.workers.alive) break;
  await new Promise((r) => setTimeout(r, 200));
}
const prevented = [];
for (const [href, download] of [["https://example.org/from-link", false], ["https://example.org/download", true]]) {
  const a = document.createElement("a");
  a.href = href;
  if (download) a.download = "file";
  a.addEventListener("click", (e) => {
    prevented.push(e.defaultPrevented);
    e.preventDefault();
  });
  document.body.appendChild(a);
  a.click();
  a.remove();
}
const opened = window.open("https://example.org/from-open");
window.open("http://localhost:9/");
window.open("http://app.localhost/");
await new Promise((r) => setTimeout(r, 1500));
const opfs = {
  getDirectory: typeof navigator.storage?.getDirectory,
  fileHandle: typeof FileSystemFileHandle,
  createWritable: typeof globalThis.FileSystemFileHandle?.prototype.createWritable,
  createSyncAccessHandle: typeof globalThis.FileSystemFileHandle?.prototype.createSyncAccessHandle,
};
return { info, stats, prevented, opened, opfs, secure: isSecureContext, url: location.href };
