// The conformance suite's xterm.js terminal: each job's door on the call
// page of the web server on the port given, in headless chromium. Jobs come
// as a JSON list on the first line of standard input; for each it prints a
// line {art, cells} (or {art, error}) once the prompt after the art has
// stood still, each cell [character, fg, bg, bold, inverse] with the
// colours as ANSI indexes (null for the default), and keeps the page, and
// so the door, until a line with the art's name comes back.
import path from "node:path";
import readline from "node:readline";

const [webPort] = process.argv.slice(2);
const SOURCE = process.env.TOMEHALL_SOURCE_DIR;
const WAIT_MS = 30000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(fn, what) {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    const v = await fn();
    if (v) return v;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

function cells(page) {
  return page.evaluate(() => {
    const buffer = window.tomehallTerminal.buffer.active, rows = [];
    for (let y = 0; y < window.tomehallTerminal.rows; y++) {
      const line = buffer.getLine(buffer.viewportY + y), row = [];
      for (let x = 0; x < window.tomehallTerminal.cols; x++) {
        const c = line.getCell(x);
        const colour = (palette, isDefault, value) => (isDefault ? null : palette ? value : null);
        row.push([c.getChars() || " ", colour(c.isFgPalette(), c.isFgDefault(), c.getFgColor()),
                  colour(c.isBgPalette(), c.isBgDefault(), c.getBgColor()), !!c.isBold(), !!c.isInverse()]);
      }
      rows.push(row);
    }
    return rows;
  });
}

const text = (rows) => rows.map((r) => r.map((c) => c[0]).join("")).join("\n");

const input = readline.createInterface({ input: process.stdin });
const lines = input[Symbol.asyncIterator]();
const jobs = JSON.parse((await lines.next()).value);
const taken = new Map();  // art -> resolve of its page's wait
(async () => { for await (const line of lines) taken.get(line)?.(); })();
const report = (art, result) => {
  const done = new Promise((r) => taken.set(art, r));
  process.stdout.write(JSON.stringify({ art, ...result }) + "\n");
  return done;
};
const { default: puppeteer } = await import(path.join(SOURCE, "web/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js"));
const browser = await puppeteer.launch({
  executablePath: "/usr/bin/chromium", headless: true, protocolTimeout: 60000,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--disable-background-timer-throttling",
         "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows"],
});
try {
  // A few pages at a time: each is a door of its own.
  const queue = [...jobs];
  await Promise.all([0, 1, 2].map(async () => {
    for (let job; (job = queue.shift());) {
      const page = await browser.newPage();
      try {
        await page.goto(`http://127.0.0.1:${webPort}/call?port=${job.port}`);
        await waitFor(async () => text(await cells(page)).includes("[A]utoRead"), "the article menu");
        await page.keyboard.type("1\r");
        let last = "", since = Date.now();
        const settled = await waitFor(async () => {
          const now = await cells(page), key = JSON.stringify(now);
          if (key !== last) { last = key; since = Date.now(); return null; }
          return text(now).includes("Press [Any Key] To Continue") && Date.now() - since > 400 && now;
        }, "the prompt after the art");
        await report(job.art, { cells: settled });
      } catch (e) {
        await report(job.art, { error: String(e) });
      } finally {
        await page.close();
      }
    }
  }));
} finally {
  await browser.close();
  input.close();
}
