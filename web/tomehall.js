// The pages of tomehall web: the node list, a node's screen with the
// sysop's keys, and the caller's terminal.
import { CP437, KEYPAD } from "/assets/cp437.js";

// The sixteen PC colours, as the terminal's palette: ANSI order, so the
// PC's colour c is palette entry PC_TO_ANSI[c].
const PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15];
const THEME = {
  background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
  black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
  blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
  brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55", brightYellow: "#ffff55",
  brightBlue: "#5555ff", brightMagenta: "#ff55ff", brightCyan: "#55ffff", brightWhite: "#ffffff",
};
const COLUMNS = 80, ROWS = 25, CELLS = COLUMNS * ROWS;
const BLINK_MS = 267;  // the adapter's blink: 16 frames of 60 Hz on, 16 off

function newTerminal(element, options) {
  const term = new Terminal({
    cols: COLUMNS, rows: ROWS, scrollback: 0, theme: THEME, fontSize: 16,
    fontFamily: "'DejaVu Sans Mono', 'Liberation Mono', monospace", ...options,
  });
  term.open(element);
  return term;
}

// Messages framed as the door's console protocol: kind, 16-bit length, body.
function* messages(bytes) {
  let at = 0;
  while (at + 3 <= bytes.length) {
    const length = bytes[at + 1] | bytes[at + 2] << 8;
    if (at + 3 + length > bytes.length) return;
    yield [String.fromCharCode(bytes[at]), bytes.subarray(at + 3, at + 3 + length)];
    at += 3 + length;
  }
}

function frame(kind, body = []) {
  const out = new Uint8Array(3 + body.length);
  out[0] = kind.charCodeAt(0);
  out[1] = body.length & 0xff;
  out[2] = body.length >> 8;
  out.set(body, 3);
  return out;
}

// A node's 80x25 text screen as the door's video memory holds it.
class PcScreen {
  constructor(element) {
    this.term = newTerminal(element, { disableStdin: true, cursorBlink: true });
    this.cells = new Uint8Array(CELLS * 2);
    for (let i = 0; i < CELLS; i++) { this.cells[2 * i] = 0x20; this.cells[2 * i + 1] = 0x07; }
    this.cursor = { row: 0, column: 0, start: 6, end: 7, visible: false };
    this.blinking = true;  // the adapter's bit 7: blink, or (iCE colours) a bright background
    this.blinkOn = true;
    this.term.write("\x1b[?7l");  // no wrap: every cell is placed
    this.draw(0, CELLS);
    setInterval(() => { this.blinkOn = !this.blinkOn; this.drawBlinking(); }, BLINK_MS);
  }

  // Cells and cursor from the server, in the console protocol's messages.
  apply(bytes) {
    let out = "";
    for (const [kind, body] of messages(bytes)) {
      if (kind === "C" && body.length >= 2) {
        const first = body[0] | body[1] << 8, count = (body.length - 2) >> 1;
        if (first + count > CELLS) continue;
        this.cells.set(body.subarray(2, 2 + 2 * count), 2 * first);
        out += this.cellsText(first, count);
      } else if (kind === "U" && (body.length === 5 || body.length === 6)) {
        this.cursor = { row: body[0], column: body[1], start: body[2], end: body[3], visible: body[4] !== 0 };
        const blinking = body.length < 6 || body[5] !== 0;
        if (blinking !== this.blinking) {
          this.blinking = blinking;
          out += this.cellsText(0, CELLS);
        }
      }
    }
    this.term.write(out + this.cursorText());
  }

  draw(first, count) { this.term.write(this.cellsText(first, count) + this.cursorText()); }

  drawBlinking() {
    let out = "";
    if (this.blinking)
      for (let i = 0; i < CELLS; i++) if (this.cells[2 * i + 1] & 0x80) out += this.cellsText(i, 1);
    if (out) this.term.write(out + this.cursorText());
  }

  cellsText(first, count) {
    let out = "", attr = -1;
    for (let i = first; i < first + count; i++) {
      if (i === first || i % COLUMNS === 0) out += `\x1b[${Math.floor(i / COLUMNS) + 1};${i % COLUMNS + 1}H`;
      const a = this.cells[2 * i + 1];
      if (a !== attr) {
        const blink = this.blinking && (a & 0x80) !== 0;
        const bg = PC_TO_ANSI[this.blinking ? (a >> 4) & 7 : (a >> 4) & 15];
        const fg = blink && !this.blinkOn ? bg : PC_TO_ANSI[a & 15];
        out += `\x1b[0;38;5;${fg};48;5;${bg}${blink ? ";5" : ""}m`;
        attr = a;
      }
      out += String.fromCodePoint(CP437[this.cells[2 * i]]);
    }
    return out;
  }

  cursorText() {
    const c = this.cursor;
    return `\x1b[0m\x1b[${c.row + 1};${c.column + 1}H\x1b[${c.start >= 5 ? 4 : 2} q\x1b[?25${c.visible ? "h" : "l"}`;
  }
}

// A key press as the page sends it: a character, a function key (13-24
// Shift, 25-36 Ctrl, 49-60 Alt, as the server counts them), or a keypad key.
function keyMessage(e) {
  const f = /^F([1-9]|1[0-2])$/.exec(e.key);
  if (f) {
    const n = Number(f[1]) + (e.altKey ? 48 : e.ctrlKey ? 24 : e.shiftKey ? 12 : 0);
    return frame("F", [n]);
  }
  const name = e.key === "Tab" && e.shiftKey ? "ShiftTab" : e.key;
  const pad = KEYPAD.indexOf(name);
  if (pad >= 0) return frame("P", [pad]);
  const named = { Enter: 13, Escape: 27, Backspace: 8, Tab: 9 }[e.key];
  let code = named;
  if (code === undefined && e.key.length >= 1 && [...e.key].length === 1) {
    code = e.key.codePointAt(0);
    if (e.ctrlKey && /^[a-zA-Z]$/.test(e.key)) code = e.key.toUpperCase().charCodeAt(0) - 64;
    else if (e.ctrlKey || e.altKey || e.metaKey) return null;
  }
  if (code === undefined) return null;
  return frame("K", [code & 0xff, (code >> 8) & 0xff, (code >> 16) & 0xff, 0]);
}

function socketUrl(path) {
  return `${location.protocol === "https:" ? "wss" : "ws"}://${location.host}${path}`;
}

function nodePage() {
  const name = decodeURIComponent(location.pathname.slice("/node/".length));
  const screen = new PcScreen(document.getElementById("screen"));
  window.tomehallScreen = screen;  // for the page's tests
  const take = document.getElementById("take"), leave = document.getElementById("leave");
  const state = document.getElementById("state"), note = document.getElementById("note");
  const ws = new WebSocket(socketUrl(`/ws/node/${encodeURIComponent(name)}`));
  ws.binaryType = "arraybuffer";
  let holding = false;
  ws.onmessage = (event) => {
    if (typeof event.data !== "string") return screen.apply(new Uint8Array(event.data));
    const s = JSON.parse(event.data);
    holding = s.keys === "yours";
    document.getElementById("title").textContent = s.title;
    state.textContent = s.state === "watching"
      ? (holding ? "Your keys reach the node." : s.keys === "held" ? "Watching; another page has the keys." : "Watching.")
      : s.state === "connecting" ? "Connecting…" : s.state === "refused" ? "Refused." : "The node has ended.";
    note.textContent = s.note;
    take.hidden = holding;
    leave.hidden = !holding;
    document.body.dataset.keys = s.keys;
    document.body.dataset.state = s.state;
  };
  ws.onclose = () => {
    if (document.body.dataset.state !== "ended" && document.body.dataset.state !== "refused") {
      state.textContent = "The server has closed the view.";
      document.body.dataset.state = "closed";
    }
    take.disabled = leave.disabled = true;
  };
  take.onclick = () => ws.send(frame("G"));
  leave.onclick = () => ws.send(frame("L"));
  document.addEventListener("keydown", (e) => {
    if (!holding || ws.readyState !== WebSocket.OPEN) return;
    const m = keyMessage(e);
    if (!m) return;
    e.preventDefault();
    ws.send(m);
  });
}

function listPage() {
  const body = document.querySelector("#nodes tbody"), empty = document.getElementById("empty");
  const cell = (text) => { const td = document.createElement("td"); td.textContent = text; return td; };
  async function refresh() {
    try {
      const answer = await fetch("/nodes.json", { cache: "no-store" });
      if (!answer.ok) throw new Error(answer.statusText);
      const { nodes } = await answer.json();
      body.replaceChildren(...nodes.map((n) => {
        const tr = document.createElement("tr");
        tr.dataset.name = n.name;
        const link = document.createElement("a");
        link.href = `/node/${encodeURIComponent(n.name)}`;
        link.textContent = "watch";
        const td = document.createElement("td");
        td.append(link);
        tr.append(cell(n.node || n.name), cell(n.caller), cell(n.terminal), cell(n.state), td);
        return tr;
      }));
      empty.hidden = nodes.length > 0;
    } catch (e) {
      empty.hidden = false;
      empty.textContent = `The server does not answer (${e.message}).`;
    }
    setTimeout(refresh, 1000);
  }
  refresh();
}

// The caller's terminal: a WebSocket to the board's port, the caller's bytes
// both ways in binary frames.
function callPage() {
  const term = newTerminal(document.getElementById("screen"), { cursorBlink: true });
  window.tomehallTerminal = term;
  const state = document.getElementById("state"), port = document.getElementById("port");
  const wanted = new URLSearchParams(location.search).get("port");
  if (wanted) port.value = wanted;
  let ws = null;
  const encoder = new TextEncoder();
  term.onData((data) => { if (ws && ws.readyState === WebSocket.OPEN) ws.send(encoder.encode(data)); });
  term.onBinary((data) => {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(Uint8Array.from(data, (c) => c.charCodeAt(0)));
  });
  function dial() {
    if (ws) ws.close();
    term.reset();
    ws = new WebSocket(`ws://${location.hostname}:${Number(port.value)}/`);
    ws.binaryType = "arraybuffer";
    state.textContent = "Calling…";
    ws.onopen = () => { state.textContent = "Connected."; document.body.dataset.state = "connected"; term.focus(); };
    ws.onmessage = (event) => {
      if (typeof event.data !== "string") term.write(new Uint8Array(event.data));
    };
    // A door server that turns the caller away says why in the close reason.
    ws.onclose = (event) => {
      state.textContent = event.reason ? `The board has hung up: STATUS: ${event.reason}` : "The board has hung up.";
      document.body.dataset.state = "closed";
    };
  }
  document.getElementById("dial").onsubmit = (e) => { e.preventDefault(); dial(); };
  if (wanted) dial();
}

({ list: listPage, node: nodePage, call: callPage })[document.body.dataset.page]?.();
