// The sysop's page while others hold the web server's connections: HOLDERS
// connections from the loopback (the sysop's own address) each send the
// start of a request and a byte every second, and each one the server drops
// is opened again at once; meanwhile the sysop's page is loaded LOADS times
// in headless chromium, each in a fresh browser context (a new connection,
// the token from the address), until its node list shows, timed by the page
// itself from the start of its navigation. The holders are a process of
// their own, as another user's would be.
//   node bench/web_lockout.mjs [HOLDERS] [LOADS]
import { fork } from "node:child_process";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.TOMEHALL_BINARY ||= path.join(root, "build/tomehall");
process.env.TOMEHALL_SOURCE_DIR ||= root;
const { launchBrowser, startBoard, startWeb, waitFor, sleep } = await import(path.join(root, "tests/web/board.mjs"));

// The holders' process: node bench/web_lockout.mjs --hold PORT HOLDERS;
// tells the measuring process what it opened and saw dropped when told to stop.
if (process.argv[2] === "--hold") {
  const port = Number(process.argv[3]);
  let holding = true, opened = 0, dropped = 0;
  const sockets = new Set();
  const hold = () => {
    if (!holding) return;
    opened++;
    const s = net.createConnection(port, "127.0.0.1", () => s.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    const drip = setInterval(() => s.write("a"), 1000);
    sockets.add(s);
    s.on("error", () => {});
    s.on("close", () => {
      clearInterval(drip);
      sockets.delete(s);
      if (holding) {
        dropped++;
        setImmediate(hold);
      }
    });
  };
  for (let i = 0; i < Number(process.argv[4]); i++) hold();
  process.on("message", () => {
    holding = false;
    for (const s of sockets) s.destroy();
    process.send({ opened, dropped }, () => process.exit(0));
  });
} else {
  await measure();
}

async function measure() {
  const HOLDERS = Number(process.argv[2] || 1000);
  const LOADS = Number(process.argv[3] || 20);
  const LOAD_GOAL_MS = 1000;

  const board = await startBoard(2);
  const web = await startWeb([board.nodesDir, "--listen", "127.0.0.1:0"]);
  const browser = await launchBrowser();
  const holders = fork(fileURLToPath(import.meta.url), ["--hold", String(web.port), String(HOLDERS)]);

  try {
    await sleep(3000);  // past the first header deadline: the holders' churn is at its height
    const times = [], failures = [];
    for (let i = 0; i < LOADS; i++) {
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      await page.evaluateOnNewDocument(() => {
        new MutationObserver((_, observer) => {
          if (document.querySelectorAll("#nodes tbody tr").length === 2) {
            window.listShownAt = performance.now();
            observer.disconnect();
          }
        }).observe(document, { childList: true, subtree: true });
      });
      try {
        await page.goto(web.sysopPage, { timeout: 10000 });
        await waitFor(async () => (await page.$$("#nodes tbody tr")).length === 2, "the node list", 10000);
        // When the list's rows came, from the navigation's start, as the page saw it.
        times.push(await page.evaluate(() => Math.round(window.listShownAt ?? Infinity)));
      } catch (e) {
        failures.push(e.message.split("\n")[0]);
        times.push(Infinity);
      }
      await context.close();
      await sleep(250);
    }
    const counts = await new Promise((r) => { holders.once("message", r); holders.send("stop"); });
    const served = times.filter((t) => t < LOAD_GOAL_MS).length;
    const finite = times.filter(Number.isFinite).sort((a, b) => a - b);
    console.log(`the sysop's page with ${HOLDERS} connections held against it: ${served} of ${LOADS} loads under ` +
                `${LOAD_GOAL_MS} ms (goal ${LOADS} of ${LOADS}); slowest ${finite.length ? finite.at(-1) : "none"} ms, ` +
                `median ${finite.length ? finite[Math.floor(finite.length / 2)] : "none"} ms; ` +
                `${counts.opened} holders' connections opened, ${counts.dropped} dropped by the server` +
                (failures.length ? `; failed: ${failures.join("; ")}` : ""));
  } finally {
    await browser.close();
    web.stop();
    board.stop();
  }
}
