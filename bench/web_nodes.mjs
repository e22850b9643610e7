// One web server watching NODES nodes: the server's processor time while
// every node is watched by a page and the node list is asked for each second
// (as the list page does), first quiet, then with every node's caller
// reading (a new page of text on each node's screen every second).
// The nodes are stand-ins that speak the console protocol as a door does
// (a process of their own); the pages are WebSockets of another process.
//   node bench/web_nodes.mjs [NODES] [SECONDS]
import { fork } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.TOMEHALL_BINARY ||= path.join(root, "build/tomehall");
process.env.TOMEHALL_SOURCE_DIR ||= root;
const { startWeb, waitFor, sleep } = await import(path.join(root, "tests/web/board.mjs"));
const self = fileURLToPath(import.meta.url);
const TICKS = 100;  // the kernel's clock ticks a second, as /proc counts them

const message = (kind, body) => {
  const head = Buffer.from([kind.charCodeAt(0), 0, 0]);
  head.writeUInt16LE(body.length, 1);
  return Buffer.concat([head, body]);
};

// A page of text on a node's screen, different each time.
function screen(node, page) {
  const cells = Buffer.alloc(4002);
  for (let i = 0; i < 2000; i++) {
    const row = Math.floor(i / 80), column = i % 80;
    const text = row === 24 ? ` Node ${node}  page ${page} ` : `line ${row} of page ${page}: the tome hall's article text `;
    cells[2 + 2 * i] = text.charCodeAt((column + page) % text.length);
    cells[3 + 2 * i] = row === 24 ? 0x70 : 0x07;
  }
  return Buffer.concat([message("C", cells), message("U", Buffer.from([23, 0, 6, 7, 1]))]);
}

// The stand-in nodes: node bench/web_nodes.mjs --nodes DIR COUNT.
async function standInNodes(dir, count) {
  const attached = [];
  for (let n = 1; n <= count; n++) {
    const title = Buffer.from(`Node ${n}: Reader Number${n}`);
    const server = net.createServer((s) => {
      s.on("error", () => {});
      s.once("data", (hello) => {
        if (hello[4] === 2) return s.end(message("N", Buffer.concat([Buffer.from([1]), title])));
        s.write(message("W", Buffer.concat([Buffer.from([1]), title])));
        s.write(screen(n, 0));
        s.page = 0;
        s.node = n;
        attached.push(s);
        s.on("close", () => attached.splice(attached.indexOf(s), 1));
      });
    });
    await new Promise((r) => server.listen(path.join(dir, `${n}.sock`), r));
  }
  process.send("ready");
  process.on("message", () => {
    // Every caller reads: each node turns a page a second, the nodes spread over the second.
    let next = 0;
    setInterval(() => {
      const share = Math.ceil(attached.length / 20);
      for (let i = 0; i < share && attached.length; i++, next++) {
        const s = attached[next % attached.length];
        s.write(screen(s.node, ++s.page));
      }
    }, 50);
  });
}

// The pages: node --experimental-websocket bench/web_nodes.mjs --pages PORT TOKEN COUNT.
async function pages(port, token, count) {
  let screens = 0, bytes = 0, open = 0, lists = 0, listed = 0;
  for (let n = 1; n <= count; n++) {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/node/${n}.sock?token=${token}`);
    ws.binaryType = "arraybuffer";
    ws.onopen = () => { open++; };
    ws.onmessage = (e) => { if (typeof e.data !== "string") { screens++; bytes += e.data.byteLength; } };
    if (n % 100 === 0) await sleep(50);
  }
  setInterval(async () => {
    try {
      const answer = await fetch(`http://127.0.0.1:${port}/nodes.json`, { headers: { Authorization: `Bearer ${token}` } });
      listed = (await answer.json()).nodes.filter((e) => e.state === "in use").length;
      lists++;
    } catch {}
  }, 1000);
  process.on("message", () => process.send({ screens, bytes, open, lists, listed }));
}

function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
}

const ask = (child) => new Promise((r) => { child.once("message", r); child.send("tell"); });

if (process.argv[2] === "--nodes") {
  await standInNodes(process.argv[3], Number(process.argv[4]));
} else if (process.argv[2] === "--pages") {
  await pages(Number(process.argv[3]), process.argv[4], Number(process.argv[5]));
} else {
  const NODES = Number(process.argv[2] || 1000);
  const SECONDS = Number(process.argv[3] || 10);
  const dir = mkdtempSync(path.join(os.tmpdir(), "tomehall-nodes-"));
  const nodes = fork(self, ["--nodes", dir, String(NODES)]);
  await new Promise((r) => nodes.once("message", r));
  const web = await startWeb([dir, "--listen", "127.0.0.1:0"]);
  const watchers = fork(self, ["--pages", String(web.port), web.token, String(NODES)], { execArgv: ["--experimental-websocket"] });
  try {
    const first = await waitFor(async () => { const s = await ask(watchers); return s.screens >= NODES && s.listed === NODES && s; },
                                "every page's first screen and the whole list", 60000);
    await sleep(2000);
    const window = async () => {
      const before = await ask(watchers), cpu0 = cpuSeconds(web.proc.pid), t0 = Date.now();
      await sleep(SECONDS * 1000);
      const after = await ask(watchers), cpu = cpuSeconds(web.proc.pid) - cpu0, s = (Date.now() - t0) / 1000;
      return { share: (100 * cpu / s).toFixed(1), screens: Math.round((after.screens - before.screens) / s),
               kb: Math.round((after.bytes - before.bytes) / s / 1024), lists: after.lists - before.lists, listed: after.listed };
    };
    const quiet = await window();
    nodes.send("read");
    await sleep(2000);
    const reading = await window();
    console.log(`the web server watching ${NODES} nodes (${first.open} pages open, the list of ${quiet.listed} in use ` +
                `asked for each second): ${quiet.share}% of a core quiet; ${reading.share}% with every caller reading ` +
                `(a page a second each: ${reading.screens} screens a second to the pages, ${reading.kb} KB a second; ` +
                `${reading.lists} lists of ${reading.listed} in ${SECONDS} s)`);
  } finally {
    watchers.kill();
    nodes.kill();
    web.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
