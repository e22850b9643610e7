// A caller whose terminal is the call page: the door's ws-listen line in a
// real browser, through a whole visit and a closed tab.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { describe, test } from "node:test";

import { CHROMIUM, pagesOver, screenText, startBoard, startWsDoor, waitFor, waitScreen } from "./board.mjs";

describe("the call page", { skip: !existsSync(CHROMIUM) && "chromium is not installed" }, () => {
  const suite = pagesOver(() => startBoard(0));

  test("a caller reads an article to its end and quits; the door ends with 0", async () => {
    const { door, port } = await startWsDoor(suite.nodes, 1);
    const page = await suite.call(port);
    await waitScreen(page, "Press [Any Key] To Continue");
    await page.keyboard.type("x");
    await waitScreen(page, "Small Hours");  // the publication menu, in UTF-8 boxes
    assert.match(await screenText(page), /┌─+┐/);
    await page.keyboard.type("3\r");
    await waitScreen(page, "Try AutoRead");
    await page.keyboard.type("x");
    await waitScreen(page, "Morning Kettle");
    await page.keyboard.type("1\r");
    await waitScreen(page, "something it has promised to keep.");
    await page.keyboard.type("x");
    await waitScreen(page, "[18 articles]");
    await page.keyboard.type("Q\r");
    await waitScreen(page, "[4 publications]");
    await page.keyboard.type("Q\r");
    await waitScreen(page, "Thank you for visiting The Tome Hall");
    await page.keyboard.type("x");
    const { code } = await door.ended;
    assert.equal(code, 0);
    await waitFor(async () => (await page.evaluate(() => document.body.dataset.state)) === "closed", "the page to see the hang-up");
    await page.close();
  });

  test("the cursor and function keys at the menu prompt leave the field as it was", async () => {
    const { door, port } = await startWsDoor(suite.nodes, 3);
    const page = await suite.call(port);
    await waitScreen(page, "Press [Any Key] To Continue");
    await page.keyboard.type("x");
    await waitScreen(page, "[4 publications]");
    for (const key of ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "F1", "F5", "F12", "Home", "End", "PageDown", "Insert", "Delete"]) {
      await page.keyboard.press(key);
    }
    await page.keyboard.down("Control");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.up("Control");
    await page.keyboard.type("3");
    await waitScreen(page, "of choice : 3");
    const row = (await screenText(page)).split("\n").find((r) => r.includes("of choice : "));
    assert.equal(row.slice(row.indexOf("of choice : ")).trimEnd(), "of choice : 3");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("Q\r");
    await waitScreen(page, "Thank you for visiting The Tome Hall");
    await page.keyboard.type("x");
    const { code } = await door.ended;
    assert.equal(code, 0);
    await page.close();
  });

  test("closing the tab is a lost carrier: the door ends with 157 at once", async () => {
    const { door, port } = await startWsDoor(suite.nodes, 2);
    const page = await suite.call(port);
    await waitScreen(page, "Press [Any Key] To Continue");
    const closed = Date.now();
    await page.close();
    const { code, at } = await door.ended;
    assert.equal(code, 157);
    // Within a second when the machine is quiet; the bound here allows for
    // a loaded one.
    assert.ok(at - closed < 5000, `the door ended ${at - closed} ms after the tab closed`);
  });
});
