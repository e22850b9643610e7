// The fixtures of the web pages' tests: a board of doors on nodes, each
// with a TCP caller held by the test and its console on a socket in one
// folder; the web server over that folder; and Debian's chromium, headless.
import { spawn } from "node:child_process";
import { cpSync, mkdtempSync, mkdirSync, rmSync, writeFileSync, existsSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";

export const BINARY = process.env.TOMEHALL_BINARY;
export const SOURCE = process.env.TOMEHALL_SOURCE_DIR;
export const ARTEFACTS = process.env.TOMEHALL_ARTEFACT_DIR || os.tmpdir();
export const CHROMIUM = "/usr/bin/chromium";
export const WAIT_MS = 20000;  // generous: the suite runs beside many others

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls until fn gives something truthy, and returns it; throws with what
// `what` says once the time is up.
export async function waitFor(fn, what, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${typeof what === "function" ? what(last) : what}`);
}

// The caller's side of one node: a TCP server the door dials, which keeps
// what the door sends.
class Caller {
  constructor() {
    this.received = "";
    this.socket = null;
    this.server = net.createServer((s) => {
      this.socket = s;
      s.on("data", (d) => { this.received += d.toString("latin1"); });
      s.on("error", () => {});
    });
  }
  listen() { return new Promise((r) => this.server.listen(0, "127.0.0.1", () => r(this.server.address().port))); }
  send(text) { this.socket.write(Buffer.from(text, "latin1")); }
  // What the caller's screen got, without the colour and cursor sequences.
  text() { return this.received.replace(/\x1b\[[0-9;]*[A-Za-z]/g, ""); }
  // Where text shows from `from` on in text(); waits for it.
  waitFor(text, from = 0) {
    return waitFor(() => { const at = this.text().indexOf(text, from); return at >= 0 && at + text.length; },
                   () => `${JSON.stringify(text)} from the door; it sent ${JSON.stringify(this.text().slice(-400))}`);
  }
  close() { this.socket?.destroy(); this.server.close(); }
}

function door32(node) {
  // comm type 2, handle 0 (the line setting wins), rate, board, record,
  // real name, alias, security, minutes, emulation, node
  return ["2", "0", "38400", "The Tome Hall Demo Board", "1", `Caller Number${node}`, `Caller${node}`, "50", "60",
          "1", String(node)].join("\r\n") + "\r\n";
}

// The demo board in a folder of its own, with `count` doors running.
export async function startBoard(count) {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tomehall-web-"));
  cpSync(path.join(SOURCE, "demo"), dir, { recursive: true, filter: (p) => !p.includes(`${path.sep}nodes`) });
  const nodesDir = path.join(dir, "nodes");
  mkdirSync(nodesDir);
  const board = { dir, nodesDir, callers: [], doors: [] };
  for (let n = 1; n <= count; n++) {
    const caller = new Caller();
    const port = await caller.listen();
    mkdirSync(path.join(nodesDir, String(n)));
    writeFileSync(path.join(nodesDir, String(n), "DOOR32.SYS"), door32(n));
    const door = spawn(BINARY, ["REMOTE.CFG", `nodes/${n}/DOOR32.SYS`], {
      cwd: dir,
      env: { ...process.env, TOMEHALL_CONSOLE: `socket:nodes/${n}.sock`, TOMEHALL_COM1: `tcp-connect:127.0.0.1:${port}` },
      stdio: ["ignore", "ignore", "pipe"],
      detached: true,
    });
    door.exitCode_ = new Promise((r) => door.on("exit", (code, signal) => r(code ?? signal)));
    board.callers.push(caller);
    board.doors.push(door);
  }
  for (let n = 1; n <= count; n++) {
    await board.callers[n - 1].waitFor("Press [");
    await waitFor(() => existsSync(path.join(nodesDir, `${n}.sock`)), `node ${n}'s console socket`);
  }
  board.stop = () => {
    for (const d of board.doors) if (d.exitCode === null) try { process.kill(-d.pid, "SIGKILL"); } catch {}
    for (const c of board.callers) c.close();
    rmSync(dir, { recursive: true, force: true });
  };
  return board;
}

// `tomehall web` with its arguments; resolves once it listens, with its
// port and the sysop's address it printed (with the token it made, when no
// --token-file was given).
export async function startWeb(args, spawnOptions = {}) {
  const proc = spawn(BINARY, ["web", ...args], { stdio: ["ignore", "pipe", "pipe"], ...spawnOptions });
  let out = "", err = "";
  proc.stdout.on("data", (d) => { out += d; });
  proc.stderr.on("data", (d) => { err += d; });
  const exited = new Promise((r) => proc.on("exit", (code) => r(code)));
  const sysopPage = await Promise.race([
    waitFor(() => /the sysop's page is (\S+)/.exec(err)?.[1], () => `the web server to listen: ${err}`),
    exited.then((code) => { throw new Error(`tomehall web ended with ${code}: ${err}`); }),
  ]);
  const port = /https?:\/\/[^/]*:(\d+)\//.exec(out)[1];
  const token = /\?token=([0-9a-f]+) /.exec(err + " ")?.[1] ?? null;
  return {
    proc, port: Number(port), exited, sysopPage, token, stdout: () => out, stderr: () => err,
    stop: () => proc.kill("SIGTERM"),
    // The headers of a request that shows the token.
    auth: (token_ = token) => ({ Authorization: `Bearer ${token_}` }),
  };
}

export async function launchBrowser(extraArgs = []) {
  const { default: puppeteer } = await import(path.join(SOURCE, "web/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js"));
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    protocolTimeout: 60000,
    // Pages in the background go on drawing: the tests use several at once.
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--disable-background-timer-throttling",
           "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows", ...extraArgs],
  });
}

// The node's screen as its console socket gives it to an attaching sysop:
// cells (character, attribute) and the cursor. Detaches once the first
// whole picture has come.
export function consoleFrame(socketPath) {
  return new Promise((resolve, reject) => {
    const cells = new Uint8Array(4000);
    let cursor = null, got = Buffer.alloc(0), covered = 0;
    const s = net.createConnection(socketPath, () => s.write(Buffer.from([0x48, 2, 0, 1, 1])));  // hello: attach
    const timer = setTimeout(() => { s.destroy(); reject(new Error("the console socket sent no screen")); }, WAIT_MS);
    s.on("error", reject);
    s.on("data", (d) => {
      got = Buffer.concat([got, d]);
      while (got.length >= 3 && got.length >= 3 + got.readUInt16LE(1)) {
        const kind = String.fromCharCode(got[0]), body = got.subarray(3, 3 + got.readUInt16LE(1));
        got = got.subarray(3 + body.length);
        if (kind === "R") { s.destroy(); return reject(new Error(`refused: ${body}`)); }
        if (kind === "C") {
          const first = body.readUInt16LE(0);
          cells.set(body.subarray(2), first * 2);
          covered = Math.max(covered, first * 2 + body.length - 2);
        }
        if (kind === "U") cursor = { row: body[0], column: body[1], visible: body[4] !== 0 };
      }
      if (covered === 4000 && cursor) {
        clearTimeout(timer);
        s.destroy();
        resolve({ cells, cursor });
      }
    });
  });
}

// Whether an HTTP answer has come whole: its header and the body its
// Content-Length or chunks say. A switch of protocols goes on to the close.
function answerWhole(answer) {
  const end = answer.indexOf("\r\n\r\n");
  if (end < 0 || answer.startsWith("HTTP/1.1 101")) return false;
  const head = answer.slice(0, end), body = answer.length - end - 4;
  const length = /\r\ncontent-length:\s*(\d+)/i.exec(head);
  if (length) return body >= Number(length[1]);
  if (/\r\ntransfer-encoding:\s*chunked/i.test(head)) return answer.endsWith("\r\n0\r\n\r\n");
  return false;
}

// A whole HTTP exchange over a raw socket: what the server answers to the
// bytes sent, up to the answer's end, the connection's close or the time given.
export function rawExchange(port, bytes, ms = 3000) {
  return new Promise((resolve) => {
    let answer = "";
    const s = net.createConnection(port, "127.0.0.1", () => s.write(bytes));
    const done = () => { clearTimeout(t); s.destroy(); resolve(answer); };
    s.on("data", (d) => {
      answer += d.toString("latin1");
      if (answerWhole(answer)) done();
    });
    s.on("error", () => {});
    const t = setTimeout(done, ms);
    s.on("close", done);
  });
}

// A door on node n whose caller is a web page: its line waits on a
// WebSocket port of its own; resolves with the door and that port.
export async function startWsDoor(board, n) {
  mkdirSync(path.join(board.nodesDir, String(n)), { recursive: true });
  writeFileSync(path.join(board.nodesDir, String(n), "DOOR32.SYS"), door32(n));
  const door = spawn(BINARY, ["REMOTE.CFG", `nodes/${n}/DOOR32.SYS`], {
    cwd: board.dir,
    env: { ...process.env, TOMEHALL_CONSOLE: `socket:nodes/${n}.sock`, TOMEHALL_COM1: "ws-listen:127.0.0.1:0,utf8" },
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  });
  let err = "";
  door.stderr.on("data", (d) => { err += d; });
  door.ended = new Promise((r) => door.on("exit", (code, signal) => r({ code: code ?? signal, at: Date.now() })));
  board.doors.push(door);
  const port = await waitFor(() => /ws:\/\/[^/]*:(\d+)\//.exec(err)?.[1], () => `the door to listen: ${err}`);
  return { door, port: Number(port) };
}

// A suite of pages: before its tests, the nodes `start` gives (with their
// nodesDir and a stop), the web server over them and the browser; after
// them, all three stopped. Its fields are set once the tests run; call(port)
// opens a call page to the door or server waiting on that port.
export function pagesOver(start) {
  const suite = {
    async call(port) {
      const page = await suite.browser.newPage();
      await page.goto(`http://127.0.0.1:${suite.web.port}/call?port=${port}`);
      return page;
    },
  };
  before(async () => {
    suite.nodes = await start();
    suite.web = await startWeb([suite.nodes.nodesDir, "--listen", "127.0.0.1:0"]);
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    suite.web?.stop();
    suite.nodes?.stop();
  });
  return suite;
}

// The text of a call page's terminal, row by row.
export function screenText(page) {
  return page.evaluate(() => {
    const buffer = window.tomehallTerminal.buffer.active, rows = [];
    for (let y = 0; y < buffer.length; y++) rows.push(buffer.getLine(y).translateToString(true));
    return rows.join("\n");
  });
}

export async function waitScreen(page, text) {
  let last = "";
  await waitFor(async () => (last = await screenText(page)).includes(text), () => `${JSON.stringify(text)} on the page:\n${last}`);
}
