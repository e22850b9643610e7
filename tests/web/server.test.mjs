// The web server against those it must keep out, end to end: another local
// user without the token, a page of a rebound DNS name in the sysop's own
// browser, a token file others can read, the network in the clear; and the
// token it makes of its own.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import net from "node:net";
import { chmodSync, existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import tls from "node:tls";
import { after, before, describe, test } from "node:test";

import { CHROMIUM, launchBrowser, rawExchange, startBoard, startWeb, waitFor } from "./board.mjs";

const upgrade = (node, more) => `GET /ws/node/${node} HTTP/1.1\r\n${more}Upgrade: websocket\r\nConnection: Upgrade\r\n` +
  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
const status = (answer) => Number(answer.slice(9, 12));

describe("the web server", () => {
  let board, web;
  before(async () => {
    board = await startBoard(1);
    web = await startWeb([board.nodesDir, "--listen", "127.0.0.1:0", "--allow-host", "board.example"]);
  });
  after(() => { web?.stop(); board?.stop(); });

  test("makes a token of its own, prints the address with it once, keeps it in a file of the sysop's alone", async () => {
    assert.ok(web.token.length * 4 >= 128, web.token);
    const file = /the token is in (\S+)\)/.exec(web.stderr())[1];
    assert.equal(readFileSync(file, "utf8").trim(), web.token);
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.equal(statSync(path.dirname(file)).mode & 0o077, 0);
    assert.equal(web.stderr().split(web.token).length, 2, "the token once on standard error");
    assert.equal(web.sysopPage, `http://127.0.0.1:${web.port}/?token=${web.token}`);
    // Another user of the machine cannot read it.
    if (process.getuid() === 0 && existsSync("/usr/bin/setpriv")) {
      const cat = spawnSync("setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", "cat", file]);
      assert.notEqual(cat.status, 0);
    }
  });

  test("answers only what each request may have", async () => {
    const host = `Host: 127.0.0.1:${web.port}\r\n`, token = `Authorization: Bearer ${web.token}\r\n`;
    const cookie = `Cookie: tomehall_token_${web.port}=${web.token}\r\n`;
    const rebound = `Host: rebind.attacker.example:${web.port}\r\n`;
    const cases = [
      // Another local user: nothing of the sysop's without the token.
      { name: "the node list, no token", send: `GET /nodes.json HTTP/1.1\r\n${host}\r\n`, status: 401 },
      { name: "the first page, no token", send: `GET / HTTP/1.1\r\n${host}\r\n`, status: 401 },
      { name: "a node's page, no token", send: `GET /node/1.sock HTTP/1.1\r\n${host}\r\n`, status: 401 },
      { name: "a node's keys, no token", send: upgrade("1.sock", host), status: 401 },
      { name: "a token half guessed", send: `GET /nodes.json?token=${web.token.slice(0, 32)} HTTP/1.1\r\n${host}\r\n`, status: 401 },
      { name: "the callers' page", send: `GET /call HTTP/1.1\r\n${host}\r\n`, status: 200 },
      { name: "its files", send: `GET /assets/tomehall.js HTTP/1.1\r\n${host}\r\n`, status: 200 },
      { name: "the node list, token", send: `GET /nodes.json HTTP/1.1\r\n${host}${token}\r\n`, status: 200 },
      { name: "a node's keys, cookie", send: upgrade("1.sock", host + cookie), status: 101 },
      // A rebound name: the attacker's page in the sysop's own browser.
      { name: "a rebound name", send: `GET /nodes.json HTTP/1.1\r\n${rebound}${cookie}\r\n`, status: 403 },
      { name: "a rebound name, the callers' page", send: `GET /call HTTP/1.1\r\n${rebound}\r\n`, status: 403 },
      { name: "a rebound name's WebSocket",
        send: upgrade("1.sock", `${rebound}Origin: http://rebind.attacker.example:${web.port}\r\n${cookie}`), status: 403 },
      { name: "another site's WebSocket",
        send: upgrade("1.sock", `${host}Origin: http://rebind.attacker.example:${web.port}\r\n${cookie}`), status: 403 },
      { name: "a name allowed", send: `GET /nodes.json HTTP/1.1\r\nHost: board.example\r\n${token}\r\n`, status: 200 },
      { name: "localhost", send: `GET /nodes.json HTTP/1.1\r\nHost: localhost:${web.port}\r\n${token}\r\n`, status: 200 },
    ];
    for (const c of cases) {
      // Closed after the answer, but for a WebSocket.
      const send = c.send.replace(/^(GET \/(?!ws\/)[^\r]*\r\n)/, "$1Connection: close\r\n");
      const answer = await rawExchange(web.port, send, 1500);
      assert.equal(status(answer), c.status, `${c.name}: ${answer.slice(0, 80)}`);
    }
  });

  test("the node list asked for by many at once is one answer for all", async () => {
    const answers = await Promise.all(Array.from({ length: 8 }, () =>
      fetch(`http://127.0.0.1:${web.port}/nodes.json`, { headers: web.auth() }).then(async (a) => [a.status, await a.text()])));
    for (const [code, text] of answers) {
      assert.equal(code, 200);
      assert.equal(text, answers[0][1]);
    }
    assert.equal(JSON.parse(answers[0][1]).nodes.length, 1);
  });

  test("the address with the token sets a cookie scripts cannot read and other sites do not send", async () => {
    const first = await fetch(web.sysopPage);
    assert.equal(first.status, 200);
    const cookie = first.headers.get("set-cookie");
    assert.match(cookie, new RegExp(`^tomehall_token_${web.port}=${web.token}; Path=/; HttpOnly; SameSite=Strict$`));
    const again = await fetch(`http://127.0.0.1:${web.port}/nodes.json`, { headers: { Cookie: cookie.split(";")[0] } });
    assert.equal(again.status, 200);
    assert.equal(again.headers.get("set-cookie"), null);
  });
});

describe("the web server's start", () => {
  let board;
  before(async () => { board = await startBoard(1); });
  after(() => board?.stop());

  test("refuses a token file that others can read, and where it would send the token in the clear", async () => {
    const token = path.join(board.dir, "token");
    writeFileSync(token, "s3cret-Token\n");
    const cases = [
      { args: ["--token-file", token], mode: 0o644, error: /mode 0644 lets others read it \(chmod 600/ },
      { args: ["--token-file", token], mode: 0o640, error: /lets others read it/ },
      { args: ["--listen", "0.0.0.0:0"], mode: 0o600, error: /needs --tls-cert FILE --tls-key FILE \(or --insecure/ },
      { args: ["--listen", "[::]:0", "--token-file", token], mode: 0o600, error: /needs --tls-cert/ },
    ];
    for (const c of cases) {
      chmodSync(token, c.mode);
      await assert.rejects(startWeb([board.nodesDir, ...c.args]), c.error);
    }
  });

  test("--insecure listens off the loopback in the clear, and says so", async () => {
    const web = await startWeb([board.nodesDir, "--listen", "0.0.0.0:0", "--insecure"]);
    try {
      assert.match(web.stderr(), /--insecure: the token and the nodes' screens cross the network in the clear/);
      assert.equal((await fetch(`http://127.0.0.1:${web.port}/nodes.json`, { headers: web.auth() })).status, 200);
    } finally {
      web.stop();
    }
  });

  test("says once, on its standard output, whose nodes it serves and where", async () => {
    const web = await startWeb([board.nodesDir, "--listen", "127.0.0.1:0"]);
    try {
      assert.equal(web.stdout(), `tomehall web: the nodes in the folder ${board.nodesDir}, on http://127.0.0.1:${web.port}/\n`);
    } finally {
      web.stop();
    }
  });

  test("the generated token's file is gone when the server ends", async () => {
    const web = await startWeb([board.nodesDir, "--listen", "127.0.0.1:0"]);
    const file = /the token is in (\S+)\)/.exec(web.stderr())[1];
    assert.ok(existsSync(file));
    web.stop();
    assert.equal(await web.exited, 0);
    assert.ok(!existsSync(file) && !existsSync(path.dirname(file)));
  });

  test("over TLS: the pages, the cookie only over TLS, and a node's WebSocket, also in a browser", async (t) => {
    const key = path.join(board.dir, "key.pem"), cert = path.join(board.dir, "cert.pem");
    const made = spawnSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
      "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
      "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"]);
    if (made.error) return t.skip("openssl is not installed");
    const web = await startWeb([board.nodesDir, "--listen", "0.0.0.0:0", "--tls-cert", cert, "--tls-key", key]);
    try {
      assert.match(web.sysopPage, /^https:\/\//);
      const ca = readFileSync(cert);
      const exchange = (bytes) => new Promise((resolve, reject) => {
        let answer = "";
        const s = tls.connect({ port: web.port, host: "127.0.0.1", ca, servername: "localhost" }, () => s.write(bytes));
        s.on("data", (d) => { answer += d.toString("latin1"); if (/\r\n\r\n/.test(answer)) s.end(); });
        s.on("error", reject);
        s.on("close", () => resolve(answer));
      });
      const page = await exchange(`GET /?token=${web.token} HTTP/1.1\r\nHost: localhost:${web.port}\r\nConnection: close\r\n\r\n`);
      assert.equal(status(page), 200);
      assert.match(page, /Set-Cookie: [^\r]*; SameSite=Strict; Secure\r\n/);
      const ws = await exchange(upgrade("1.sock", `Host: localhost\r\nOrigin: https://localhost\r\nAuthorization: Bearer ${web.token}\r\n`));
      assert.equal(status(ws), 101);
      // The pages in a browser over TLS: the list, and a node's screen over wss.
      if (existsSync(CHROMIUM)) {
        const browser = await launchBrowser(["--ignore-certificate-errors"]);
        try {
          const page = await browser.newPage();
          await page.goto(web.sysopPage.replace("0.0.0.0", "localhost"));
          await waitFor(async () => (await page.$$("#nodes tbody tr")).length === 1, "the node list over TLS");
          await page.goto(`https://localhost:${web.port}/node/1.sock`);
          await waitFor(async () => (await page.evaluate(() => document.body.dataset.state)) === "watching",
                        "the node's screen over wss");
        } finally {
          await browser.close();
        }
      }
      // No page and no token in the clear.
      const clear = await rawExchange(web.port, `GET /?token=${web.token} HTTP/1.1\r\nHost: localhost\r\n\r\n`, 1500);
      assert.doesNotMatch(clear, /^HTTP\/1\.1 200/);
    } finally {
      web.stop();
    }
  });
});

// A connection that sends the start of a request and then a byte every
// `everyMs` (none when 0): resolves with how long the server kept it open.
function holdHeader(port, everyMs) {
  return new Promise((resolve) => {
    const start = Date.now();
    const s = net.createConnection(port, "127.0.0.1", () => s.write("GET /nodes.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    const drip = everyMs ? setInterval(() => s.write("a"), everyMs) : null;
    s.on("error", () => {});
    s.on("close", () => { clearInterval(drip); resolve(Date.now() - start); });
    holders.push(s);
  });
}
const holders = [];

describe("the web server against those who hold connections", () => {
  let board, web;
  before(async () => {
    board = await startBoard(1);
    web = await startWeb([board.nodesDir, "--listen", "127.0.0.1:0"]);
  });
  after(() => { for (const s of holders) s.destroy(); web?.stop(); board?.stop(); });

  test("a header is due whole within a few seconds, however slowly it comes; the sysop's connection may wait between requests", async () => {
    const cases = [
      { name: "silent", everyMs: 0 },
      { name: "a byte every half second", everyMs: 500 },
    ];
    const kept = await Promise.all(cases.map((c) => holdHeader(web.port, c.everyMs)));
    for (let i = 0; i < cases.length; i++)
      assert.ok(kept[i] >= 2500 && kept[i] < 8000, `${cases[i].name}: kept ${kept[i]} ms`);
    // A connection that showed the token stays for its next request.
    const sysop = net.createConnection(web.port, "127.0.0.1");
    let answer = "", closed = false;
    sysop.on("data", (d) => { answer += d; });
    sysop.on("close", () => { closed = true; });
    sysop.write(`GET /nodes.json HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${web.token}\r\n\r\n`);
    await waitFor(() => answer.includes("\"nodes\""), "the node list");
    await new Promise((r) => setTimeout(r, 5000));
    assert.ok(!closed, "the sysop's connection was closed between requests");
    sysop.destroy();
  });

  test("with every guest's slot held, a request with the token is served at once", async () => {
    const held = [];
    for (let i = 0; i < 200; i++) held.push(holdHeader(web.port, 200));
    // Past the newcomers' grace, one more comes: the address keeps its bound.
    await new Promise((r) => setTimeout(r, 1000));
    held.push(holdHeader(web.port, 200));
    await new Promise((r) => setTimeout(r, 300));
    const open = holders.filter((s) => !s.destroyed && s.readyState === "open").length;
    assert.ok(open <= 40, `${open} guests from one address held open`);
    for (const name of ["a fresh connection", "another"]) {
      const start = Date.now();
      const answer = await rawExchange(web.port,
        `GET /nodes.json HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${web.token}\r\nConnection: close\r\n\r\n`, 5000);
      assert.equal(status(answer), 200, `${name}: ${answer.slice(0, 60)}`);
      assert.ok(Date.now() - start < 2000, `${name} took ${Date.now() - start} ms`);
    }
    for (const s of holders) s.destroy();
    await Promise.all(held);
  });
});
