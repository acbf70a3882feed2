// Shared by the browser tests: serves the built page on 127.0.0.1 and opens
// Debian's chromium on a fresh profile through playwright-core.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const repo = resolve(fileURLToPath(new URL("../..", import.meta.url)));
export const webRoot = resolve(process.env.PM_WEB_DIST || join(repo, "build/wasm/web"));
export const chromiumPath = process.env.PM_CHROMIUM || "/usr/bin/chromium";

// Why a test cannot run here, or nothing.
export function missing() {
  if (!existsSync(join(webRoot, "velkor-pellatra/photonmill_web_bg.wasm")))
    return `the page is not built in ${webRoot} (make build-wasm, or set PM_WEB_DIST)`;
  if (!existsSync(chromiumPath)) return `${chromiumPath} is missing (scripts/setup.sh installs chromium)`;
  return null;
}

export async function startServer(root = webRoot) {
  const child = spawn(process.execPath, [join(repo, "apps/web/serve.mjs"), "--port", "0", "--root", root], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise((resolveUrl, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const m = /serving (http:\/\/127\.0\.0\.1:\d+\/)/.exec(text);
      if (m) resolveUrl(m[1]);
    });
    child.on("exit", (code) => reject(new Error(`page server exited with ${code}`)));
  });
  return { url, close: () => child.kill() };
}

export const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A browser profile of its own; `close` removes it.
export async function openBrowser() {
  const dir = await mkdtemp(join(tmpdir(), "pm-web-test-"));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumFlags,
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// Opens the application page (with `query`, e.g. "?store=memory") and waits
// until the automation entry answers. Console lines are collected in `page.logs`.
export async function openApp(context, url, query = "", { wait = true } = {}) {
  const page = await context.newPage();
  page.logs = [];
  page.on("console", (m) => page.logs.push(`${m.type()}: ${m.text()}`));
  page.on("pageerror", (e) => page.logs.push(`pageerror: ${e.message}`));
  await page.goto(`${url}velkor-pellatra/index.html${query}`);
  if (wait) await waitStarted(page);
  return page;
}

export async function waitStarted(page) {
  await page.waitForFunction(() => globalThis.photonmill !== undefined, null, { timeout: 20000 });
  await command(page, "web.stats", "{}");
}

// Runs a command through the automation entry: {ok, text}.
export function command(page, id, params) {
  return page.evaluate(
    ([i, p]) =>
      globalThis.photonmill.command(i, p).then(
        (text) => ({ ok: true, text }),
        (text) => ({ ok: false, text: String(text) }),
      ),
    [id, params],
  );
}

export async function stats(page) {
  const r = await command(page, "web.stats", "{}");
  if (!r.ok) throw new Error(r.text);
  return JSON.parse(r.text);
}

// Polls "web.stats" until `accept(stats)` holds; answers those stats.
export async function statsUntil(page, accept, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const s = await stats(page);
    if (accept(s)) return s;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; web.stats: ${JSON.stringify(s)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
