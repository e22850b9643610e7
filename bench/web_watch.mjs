// The watch pages measured in headless chromium: the delay from a change on
// a node's screen to the page that watches it (median and p99 over the
// changes), the web server's processor time with ten nodes watched, and a
// door's processor time watched and not.
//   node bench/web_watch.mjs [CHANGES] [SECONDS]
// Each change is a character the node's caller types in a chat, which the
// door draws on its screen; the page's time is when its terminal got it.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.TOMEHALL_BINARY ||= path.join(root, "build/tomehall");
process.env.TOMEHALL_SOURCE_DIR ||= root;
const { launchBrowser, startBoard, startWeb, waitFor, sleep } = await import(path.join(root, "tests/web/board.mjs"));

const CHANGES = Number(process.argv[2] || 1000);
const SECONDS = Number(process.argv[3] || 10);
const TICKS = 100;  // the kernel's clock ticks a second, as /proc counts them

function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / TICKS;  // utime, stime
}

// A page on the node with the keys; F10 starts the chat the caller types in.
async function watch(browser, base, name, { chat = false } = {}) {
  const page = await browser.newPage();
  await page.goto(`${base}/node/${name}`);
  await waitFor(async () => (await page.evaluate(() => document.body.dataset.state)) === "watching", "watching");
  await page.evaluate(() => {
    const s = window.tomehallScreen, apply = s.apply.bind(s);
    window.applied = [];
    s.apply = (bytes) => { apply(bytes); window.applied.push(Date.now()); };
  });
  if (chat) {
    await page.bringToFront();
    await page.click("#take");
    await waitFor(async () => (await page.evaluate(() => document.body.dataset.keys)) === "yours", "the keys");
    await page.keyboard.press("F10");
  }
  return page;
}

// Letters typed by the caller at `perSecond` for `seconds`.
async function typeFor(caller, seconds, perSecond) {
  const end = Date.now() + seconds * 1000;
  let i = 0;
  while (Date.now() < end) {
    caller.send(String.fromCharCode(97 + (i++ % 26)) + (i % 60 === 0 ? "\r" : ""));
    await sleep(1000 / perSecond);
  }
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))];

const browser = await launchBrowser();
const board = await startBoard(10);
const web = await startWeb([board.nodesDir, "--listen", "127.0.0.1:0"]);
const base = `http://127.0.0.1:${web.port}`;
// The address the server printed, once: the browser keeps its token.
const first = await browser.newPage();
await first.goto(web.sysopPage);
await first.close();
try {
  // Every node in a chat, started from its page, which goes on watching.
  const pages = [];
  for (let n = 1; n <= 10; n++) {
    pages.push(await watch(browser, base, `${n}.sock`, { chat: true }));
    await board.callers[n - 1].waitFor("Hi, This Is");
  }
  await sleep(500);

  // Latency: one change at a time, the next once the page has the last.
  const page = pages[0], caller = board.callers[0];
  const delays = [];
  for (let i = 0; i < CHANGES; i++) {
    const before = await page.evaluate(() => window.applied.length);
    const sent = Date.now();
    caller.send(i % 60 === 59 ? "\r" : String.fromCharCode(97 + (i % 26)));
    const at = await waitFor(async () => page.evaluate((n) => window.applied.length > n && window.applied[n], before),
                             "the change on the page", 5000);
    delays.push(at - sent);
  }
  delays.sort((a, b) => a - b);
  console.log(`screen change to the page: median ${percentile(delays, 0.5)} ms, p99 ${percentile(delays, 0.99)} ms ` +
              `(${CHANGES} changes, goal 100 ms)`);

  // The door's processor time while its caller types, without a page and with one.
  const door2 = board.doors[1].pid, caller2 = board.callers[1];
  await pages[1].close();
  await sleep(500);
  let c0 = cpuSeconds(door2);
  await typeFor(caller2, SECONDS, 20);
  const unwatched = cpuSeconds(door2) - c0;
  pages[1] = await watch(browser, base, "2.sock");
  c0 = cpuSeconds(door2);
  await typeFor(caller2, SECONDS, 20);
  const watched = cpuSeconds(door2) - c0;
  console.log(`a door whose caller types 20 keys a second: ${(100 * unwatched / SECONDS).toFixed(2)}% of a core ` +
              `unwatched, ${(100 * watched / SECONDS).toFixed(2)}% watched`);

  // The web server with every node watched, quiet and then busy.
  let w0 = cpuSeconds(web.proc.pid);
  await sleep(SECONDS * 1000);
  const quiet = cpuSeconds(web.proc.pid) - w0;
  w0 = cpuSeconds(web.proc.pid);
  await Promise.all(board.callers.map((c) => typeFor(c, SECONDS, 20)));
  const busy = cpuSeconds(web.proc.pid) - w0;
  console.log(`the web server with 10 nodes watched: ${(100 * quiet / SECONDS).toFixed(2)}% of a core quiet, ` +
              `${(100 * busy / SECONDS).toFixed(2)}% while every caller types 20 keys a second`);
  for (const p of pages) await p.close();
} finally {
  await browser.close();
  web.stop();
  board.stop();
}
