// Callers whose terminal is the call page on tomehall serve's ws listener,
// in headless chromium: the door answers the page and serves it on a node;
// a page that finds every node busy reads why in the close reason.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";

import { BINARY, CHROMIUM, SOURCE, pagesOver, screenText, waitFor, waitScreen } from "./board.mjs";

// tomehall serve on the demo board with one public ws listener of one node.
async function startServe() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tomehall-serve-web-"));
  cpSync(path.join(SOURCE, "demo"), path.join(dir, "board"), { recursive: true, filter: (p) => !p.includes(`${path.sep}nodes`) });
  writeFileSync(path.join(dir, "serve.conf"),
                "door board/REMOTE.CFG\nnodes nodes\nnode-count 1\nlog serve.log\nlisten ws 127.0.0.1:0 public charset=utf8\n");
  const proc = spawn(BINARY, ["serve", "serve.conf"], { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  proc.stderr.on("data", (d) => { err += d; });
  const port = await waitFor(() => /ws callers on 127\.0\.0\.1:(\d+)/.exec(err)?.[1], () => `the server to listen: ${err}`);
  return {
    dir, port: Number(port), nodesDir: path.join(dir, "nodes"),
    log: () => (existsSync(path.join(dir, "serve.log")) ? readFileSync(path.join(dir, "serve.log"), "utf8") : ""),
    stop: () => { proc.kill("SIGTERM"); rmSync(dir, { recursive: true, force: true }); },
  };
}

describe("the call page on tomehall serve", { skip: !existsSync(CHROMIUM) && "chromium is not installed" }, () => {
  const suite = pagesOver(startServe);

  test("a page gets the node, a second one is told BUSY, and a closed tab frees the node", async () => {
    const serve = suite.nodes;
    const first = await suite.call(serve.port);
    await waitScreen(first, "Press [Any Key] To Continue");
    await first.keyboard.type("x");
    await waitScreen(first, "Small Hours");
    assert.match(await screenText(first), /┌─+┐/);

    const second = await suite.call(serve.port);
    await waitFor(async () => (await second.$eval("#state", (e) => e.textContent)).includes("STATUS: BUSY"),
                  "the second page to be told BUSY");
    await waitFor(() => /listener=ws .* node=- exit=BUSY/.test(serve.log()), () => `the log: ${serve.log()}`);

    await first.close();
    await waitFor(() => /listener=ws .* node=1 exit=157/.test(serve.log()), () => `the log: ${serve.log()}`);
    await second.reload();
    await waitScreen(second, "Press [Any Key] To Continue");
  });
});
