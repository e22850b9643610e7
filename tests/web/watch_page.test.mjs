// The watch pages in a real browser: the node list, a node's screen cell by
// cell against the door's own frame, the sysop's keys for one page at a
// time; and what the server refuses of a request that shows the token.
import assert from "node:assert/strict";
import { existsSync, writeFileSync } from "node:fs";
import path from "node:path";
import { before, describe, test } from "node:test";

import {
  ARTEFACTS, CHROMIUM, WAIT_MS, consoleFrame, pagesOver, rawExchange, startBoard, waitFor,
} from "./board.mjs";

const UPGRADE = (node, token) => `GET /ws/node/${node} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${token}\r\n` +
  "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
const haveBrowser = existsSync(CHROMIUM);
const PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15];

// What the page's terminal shows, cell by cell, against the door's frame;
// the differences as text (at most a few), empty when they agree.
async function differences(page, frame, glyphs) {
  const shown = await page.evaluate(() => {
    const term = window.tomehallScreen.term, buffer = term.buffer.active, cells = [];
    for (let y = 0; y < 25; y++) {
      const line = buffer.getLine(y);
      for (let x = 0; x < 80; x++) {
        const c = line.getCell(x);
        cells.push([c.getChars(), c.isFgPalette() ? c.getFgColor() : -1, c.isBgPalette() ? c.getBgColor() : -1,
                    c.isBlink() ? 1 : 0]);
      }
    }
    return { cells, cursor: [buffer.cursorY, buffer.cursorX] };
  });
  const wrong = [];
  for (let i = 0; i < 2000 && wrong.length < 5; i++) {
    const ch = frame.cells[2 * i], attr = frame.cells[2 * i + 1];
    const [chars, fg, bg, blink] = shown.cells[i];
    const blinking = (attr & 0x80) !== 0;
    const want = [String.fromCodePoint(glyphs[ch]), PC_TO_ANSI[attr & 15], PC_TO_ANSI[(attr >> 4) & 7], blinking ? 1 : 0];
    // A blinking cell in its dark half shows its background colour.
    if (chars !== want[0] || (!blinking && fg !== want[1]) || bg !== want[2] || blink !== want[3])
      wrong.push(`row ${Math.floor(i / 80)} column ${i % 80}: shows ${JSON.stringify(shown.cells[i])}, the door has ${JSON.stringify(want)}`);
  }
  if (frame.cursor.visible && (shown.cursor[0] !== frame.cursor.row || shown.cursor[1] !== frame.cursor.column))
    wrong.push(`cursor at ${shown.cursor}, the door's at ${frame.cursor.row},${frame.cursor.column}`);
  return wrong.join("\n");
}

describe("the watch pages", { skip: !haveBrowser && "chromium is not installed" }, () => {
  const suite = pagesOver(() => startBoard(2));
  let board, web, browser, base, glyphs;

  before(async () => {
    ({ nodes: board, web, browser } = suite);
    base = `http://127.0.0.1:${web.port}`;
    // The address the server printed, once: the browser keeps the token.
    const first = await browser.newPage();
    await first.goto(web.sysopPage);
    await first.close();
    const script = await (await fetch(`${base}/assets/cp437.js`)).text();
    glyphs = JSON.parse(/CP437 = (\[[^\]]*\])/.exec(script)[1]);
  });

  test("the list shows both running nodes with their callers", async () => {
    const page = await browser.newPage();
    await page.goto(`${base}/`);
    const rows = await waitFor(async () => {
      const r = await page.$$eval("#nodes tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
      return r.length === 2 && r;
    }, "two rows in the node list");
    // Their lines asked nothing: code page 437, as --list says.
    assert.deepEqual(rows.map((r) => r.slice(0, 4)),
                     [["1", "Caller Number1", "CP437", "in use"], ["2", "Caller Number2", "CP437", "in use"]]);
    await page.close();
  });

  test("a node's view shows its screen cell by cell, colours and cursor", async () => {
    // The frame as the door's console gives it, then the page: the status
    // line's clock may turn a minute in between, so once more if need be.
    let last = "";
    for (let attempt = 0; attempt < 3; attempt++) {
      const frame = await consoleFrame(path.join(board.nodesDir, "1.sock"));
      const page = await browser.newPage();
      await page.setViewport({ width: 900, height: 600 });
      await page.goto(`${base}/node/1.sock`);
      try {
        await waitFor(async () => (await page.evaluate(() => document.body.dataset.state)) === "watching", "watching");
        await waitFor(async () => !(last = await differences(page, frame, glyphs)), () => last, 5000);
        await page.screenshot({ path: path.join(ARTEFACTS, "web-node-view.png") });
        await page.close();
        return;
      } catch (e) {
        await page.close();
        if (attempt === 2) throw e;
      }
    }
  });

  test("with the adapter's blink off (iCE colours) bit 7 is a bright background, and blinks again after", async () => {
    const page = await browser.newPage();
    await page.goto(`${base}/node/1.sock`);
    await waitFor(async () => (await page.evaluate(() => document.body.dataset.state)) === "watching", "watching");
    const cellAfter = (blinking) => page.evaluate((blinking) => new Promise((resolve) => {
      const s = window.tomehallScreen, c = s.cursor;
      // The top left cell as an X on bright red (bit 7 and red), then the cursor with the adapter's bit.
      s.apply(new Uint8Array([67, 4, 0, 0, 0, 88, 0xC7,
                              85, 6, 0, c.row, c.column, c.start, c.end, c.visible ? 1 : 0, blinking ? 1 : 0]));
      s.term.write("", () => {
        const cell = s.term.buffer.active.getLine(0).getCell(0);
        resolve([cell.getChars(), cell.getBgColor(), cell.isBlink() ? 1 : 0]);
      });
    }), blinking);
    assert.deepEqual(await cellAfter(false), ["X", PC_TO_ANSI[12], 0]);
    assert.deepEqual(await cellAfter(true), ["X", PC_TO_ANSI[4], 1]);
    await page.close();
  });

  test("the page that takes the keys types on the node; a second page is told who has them", async () => {
    const sysop = await browser.newPage(), other = await browser.newPage();
    await sysop.goto(`${base}/node/2.sock`);
    await other.goto(`${base}/node/2.sock`);
    for (const p of [sysop, other])
      await waitFor(async () => (await p.evaluate(() => document.body.dataset.state)) === "watching", "watching");
    await sysop.bringToFront();
    await sysop.click("#take");
    await waitFor(async () => (await sysop.evaluate(() => document.body.dataset.keys)) === "yours", "the keys");

    await other.bringToFront();
    await other.click("#take");
    const note = await waitFor(async () => {
      const [keys, text] = await other.evaluate(() => [document.body.dataset.keys, document.getElementById("note").textContent]);
      return keys === "held" && text;
    }, "the second page's refusal");
    assert.match(note, /held by the page at 127\.0\.0\.1:\d+/);

    // A key on the welcome screen, then F10: the sysop breaks into chat
    // and the caller sees it; what the sysop types reaches the caller.
    await sysop.bringToFront();
    const caller = board.callers[1];
    let mark = caller.text().length;
    await sysop.keyboard.press("Enter");
    // The menu's prompt drawn whole, so what follows is F10's.
    mark = await caller.waitFor("of choice : ", mark);
    await sysop.keyboard.press("F10");
    mark = await caller.waitFor("Hi, This Is", mark);
    await sysop.keyboard.type("hello from the web");
    await caller.waitFor("hello from the web", mark);
    // The second page's keys go nowhere.
    mark = caller.text().length;
    await other.bringToFront();
    await other.keyboard.type("ignored");
    await sysop.bringToFront();
    await sysop.keyboard.press("Escape");
    await waitFor(() => caller.text().length > mark, "the chat's end");
    assert.equal(caller.text().indexOf("ignored", mark), -1);

    // Once the sysop's page lets go, the other may take the keys.
    await sysop.click("#leave");
    await waitFor(async () => (await other.evaluate(() => document.body.dataset.keys)) === "free", "the keys let go");
    await other.bringToFront();
    await other.click("#take");
    await waitFor(async () => (await other.evaluate(() => document.body.dataset.keys)) === "yours", "the keys for the second page");
    await sysop.close();
    await other.close();
  });

  test("nothing in a URL reaches past the nodes' folder; malformed requests are refused and the server stays up", async () => {
    // Requests that show the token, so that they reach the routes.
    const shown = (line, more = "") => `${line}\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${web.token}\r\n${more}\r\n`;
    const cases = [
      { send: shown("GET /node/..%2F..%2Fetc%2Fpasswd HTTP/1.1"), status: 404 },
      { send: shown("GET /node/../1.sock HTTP/1.1"), status: 404 },
      { send: shown("GET /node/1.lock HTTP/1.1"), status: 404 },
      { send: UPGRADE("1", web.token), status: 404 },
      { send: shown("GET /assets/../index.html HTTP/1.1"), status: 404 },
      { send: shown("POST / HTTP/1.1", "Content-Length: 4\r\n") + "abcd", status: 400 },
      { send: shown("DELETE / HTTP/1.1"), status: 405 },
      { send: shown("GET / HTTP/1.1", `X-Long: ${"a".repeat(20000)}\r\n`), status: 431 },
      { send: "\x00\x01\x02 garbage\r\n\r\n", status: 400 },
      { send: "GET / HTTP/9.9x\r\n\r\n", status: 400 },
      { send: shown("GET /ws/node/1.sock HTTP/1.1", "Origin: http://elsewhere.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"), status: 403 },
    ];
    for (const c of cases) {
      const answer = await rawExchange(web.port, c.send);
      assert.equal(answer.slice(0, 12), `HTTP/1.1 ${c.status}`, `for ${JSON.stringify(c.send.slice(0, 60))}: ${answer.slice(0, 80)}`);
    }
    // A frame larger than a page ever sends closes that WebSocket alone.
    const header = Buffer.from([0x82, 0xff, 0, 0, 0, 0, 0, 1, 0x86, 0xa0, 1, 2, 3, 4]);  // binary, 100000 bytes, masked
    const closing = await rawExchange(web.port, Buffer.concat([Buffer.from(UPGRADE("1.sock", web.token)), header, Buffer.alloc(100000)]), WAIT_MS);
    assert.equal(closing.slice(0, 12), "HTTP/1.1 101");
    assert.match(closing, /\x88\x02\x03[\xea\xf1]$/, "closed for a protocol error or a message too big");
    const answer = await fetch(`${base}/nodes.json`, { headers: web.auth() });
    assert.equal(answer.status, 200);
  });
});
