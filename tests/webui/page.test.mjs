// The control page in headless Chromium, served from loopback, with a stub
// native bridge standing in for the editor: it records every message the page
// posts and lets a test answer the way the slider relays do.
import assert from "node:assert/strict";
import { promises as fs } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { requirePackage } from "../../webui/scripts/modules.mjs";
import { serveDirectory } from "./static-server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.resolve(process.env.VORNASK_PAGE_DIR || path.join(here, "../../webui/page"));
const screenshotPath = process.env.VORNASK_SCREENSHOT || "";

// The relays' names in the order the editor registers them.
const relayNames = ["Dry", "SubMix", "Range", "Sub-1", "Sub-2", "Wave", "LowPassFilter", "HighPassFilter",
  "InstrumentRange"];

const knobStartValues = [["Dry", 0.5], ["SubMix", 0.5], ["Range", 0.32], ["Sub-1", 0.5], ["Sub-2", 0],
  ["LowPassFilter", 0], ["HighPassFilter", 0.1]];

const instrumentRangeProperties = { start: 0, end: 2, skew: 1, name: "InstrumentRange", label: "", numSteps: 3,
  interval: 1, parameterIndex: 8 };
const waveProperties = { start: 0, end: 1, skew: 1, name: "Wave", label: "", numSteps: 2, interval: 1,
  parameterIndex: 5 };

const sliderEvent = (name) => `__juce__slider${name}`;

// Runs in the page before any of its scripts.
function installStubBridge(sliders) {
  window.__bridgeMessages = [];
  window.__JUCE__ = {
    initialisationData: {
      __juce__platform: ["linux"],
      __juce__functions: [],
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: sliders,
      __juce__toggles: [],
      __juce__comboBoxes: [],
    },
    postMessage: (text) => window.__bridgeMessages.push(JSON.parse(text)),
  };
}

let server;
let context;
let userDataDir;

before(async () => {
  const { chromium } = requirePackage("playwright-core");
  server = await serveDirectory(pageDir);
  userDataDir = await fs.mkdtemp(path.join(os.tmpdir(), "vornask-chromium-"));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--no-first-run", "--disable-sync"],
    viewport: { width: 600, height: 600 },
    timeout: 60000,
  });
  context.setDefaultTimeout(15000);
});

after(async () => {
  await context?.close();
  await server?.close();
  if (userDataDir) await fs.rm(userDataDir, { recursive: true, force: true });
});

// A fresh page with the stub bridge, loaded and bound.
async function openPage() {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "warning") problems.push(`console warning: ${message.text()}`);
  });
  const scripts = [];
  page.on("request", (request) => {
    if (request.resourceType() === "script") scripts.push(new URL(request.url()).pathname);
  });
  await page.addInitScript(installStubBridge, relayNames);
  await page.goto(server.url, { waitUntil: "load" });
  return { page, problems, scripts };
}

const messages = (page) => page.evaluate(() => window.__bridgeMessages.slice());
const clearMessages = (page) => page.evaluate(() => { window.__bridgeMessages.length = 0; });

// What a slider relay sends to the page.
async function relaySends(page, name, payload) {
  await page.evaluate(([eventId, text]) => window.__JUCE__.backend.emitByBackend(eventId, text),
    [sliderEvent(name), JSON.stringify(payload)]);
}

async function waitForMessage(page, eventId, payload) {
  await page.waitForFunction(([id, expected]) => window.__bridgeMessages.some((m) => m.eventId === id
    && JSON.stringify(m.payload) === expected), [eventId, JSON.stringify(payload)]);
}

// The picture's rotation in degrees, read from the computed transform.
async function knobAngle(page, name) {
  return page.$eval(`#slider-${name} img`, (img) => {
    const transform = getComputedStyle(img).transform;
    if (transform === "none") return 0;
    const m = new DOMMatrixReadOnly(transform);
    return (Math.atan2(m.b, m.a) * 180) / Math.PI;
  });
}

async function switchShows(page, name, labelId) {
  return page.evaluate(([controlId, label]) => {
    const control = document.getElementById(controlId);
    return {
      picture: control.querySelector("img").getAttribute("src"),
      label: document.getElementById(label).textContent,
      active: control.classList.contains("active"),
    };
  }, [`slider-${name}`, labelId]);
}

async function knobCentre(page, name) {
  const box = await page.locator(`#slider-${name}`).boundingBox();
  return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
}

const valuesSent = (list, name) => list.filter((m) => m.eventId === sliderEvent(name)
  && m.payload.eventType === "valueChanged").map((m) => m.payload.value);

function assertAngle(actual, expected) {
  assert.ok(Math.abs(actual - expected) < 1e-3, `angle ${actual}, expected ${expected}`);
}

describe("control page", () => {
  test("start-up asks every relay for an update, then sends the seven knob start values", async () => {
    const { page, problems, scripts } = await openPage();

    const expected = [
      ...relayNames.map((name) => ({ eventId: sliderEvent(name), payload: { eventType: "requestInitialUpdate" } })),
      ...knobStartValues.map(([name, value]) => ({ eventId: sliderEvent(name),
        payload: { eventType: "valueChanged", value } })),
    ];
    assert.deepEqual(await messages(page), expected);

    assert.deepEqual(scripts, ["/index.js"], "the page requests one script only");
    const markup = await fs.readFile(path.join(pageDir, "index.html"), "latin1");
    assert.equal(markup.split("\n").length, markup.split("\r\n").length, "index.html has CRLF line ends only");
    assert.equal(await page.title(), "Vornask");
    assert.equal(await page.textContent("h1"), "Vornask");
    assert.equal(await page.locator("#app > .param").count(), 9);
    assert.equal(await page.locator("#app .knob").count(), 7);
    assert.equal(await page.locator("#app .toggle").count(), 2);

    for (const [name, value] of knobStartValues) assertAngle(await knobAngle(page, name), -135 + 270 * value);
    assert.deepEqual(await switchShows(page, "Wave", "label-Wave"),
      { picture: "/toggle-off.svg", label: "Half", active: false });
    assert.deepEqual(await switchShows(page, "InstrumentRange", "label-instrument-range"),
      { picture: "/toggle-off.svg", label: "Standard", active: false });

    // Every picture is served and draws.
    await page.waitForFunction(() => [...document.images].every((img) => img.complete));
    const broken = await page.$$eval("img", (imgs) => imgs.filter((img) => img.naturalWidth === 0).map((img) => img.alt));
    assert.deepEqual(broken, []);

    if (screenshotPath) await page.screenshot({ path: screenshotPath });

    // A new load puts the knob parameters back to their start values.
    await page.reload({ waitUntil: "load" });
    assert.deepEqual(await messages(page), expected);

    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a knob follows a vertical drag, 100 pixels for the whole range, clamped to 0..1", async () => {
    const { page } = await openPage();

    // 50 px up from 0.5 reaches the top.
    await clearMessages(page);
    const dry = await knobCentre(page, "Dry");
    await page.mouse.move(dry.x, dry.y);
    await page.mouse.down();
    await page.mouse.move(dry.x, dry.y - 50, { steps: 5 });
    await waitForMessage(page, sliderEvent("Dry"), { eventType: "valueChanged", value: 1 });
    assertAngle(await knobAngle(page, "Dry"), 135);
    const atTop = (await messages(page)).length;

    // Further up it stays there.
    await page.mouse.move(dry.x, dry.y - 90, { steps: 4 });
    await page.mouse.up();
    await waitForMessage(page, sliderEvent("Dry"), { eventType: "sliderDragEnded" });
    let sent = await messages(page);
    assert.deepEqual(sent[0], { eventId: sliderEvent("Dry"), payload: { eventType: "sliderDragStarted" } });
    assert.deepEqual(sent.at(-1), { eventId: sliderEvent("Dry"), payload: { eventType: "sliderDragEnded" } });
    const upValues = valuesSent(sent, "Dry");
    for (let i = 1; i < upValues.length; ++i) assert.ok(upValues[i] >= upValues[i - 1], `${upValues}`);
    assert.ok(upValues.every((v) => v > 0.5 && v <= 1), `${upValues}`);
    const beyond = valuesSent(sent.slice(atTop), "Dry");
    assert.ok(beyond.length > 0, "moves beyond the top still send values");
    assert.ok(beyond.every((v) => v === 1), `${beyond}`);
    assertAngle(await knobAngle(page, "Dry"), 135);
    assert.ok(sent.every((m) => m.eventId === sliderEvent("Dry")), "only the dragged knob sends");

    // 200 px down from 0.5 reaches the bottom.
    await clearMessages(page);
    const sub = await knobCentre(page, "Sub-1");
    await page.mouse.move(sub.x, sub.y);
    await page.mouse.down();
    await page.mouse.move(sub.x, sub.y + 200, { steps: 10 });
    await page.mouse.up();
    await waitForMessage(page, sliderEvent("Sub-1"), { eventType: "sliderDragEnded" });
    sent = await messages(page);
    const downValues = valuesSent(sent, "Sub-1");
    for (let i = 1; i < downValues.length; ++i) assert.ok(downValues[i] <= downValues[i - 1], `${downValues}`);
    assert.equal(downValues.at(-1), 0);
    assert.ok(downValues.every((v) => v >= 0), `${downValues}`);
    assertAngle(await knobAngle(page, "Sub-1"), -135);

    await page.close();
  });

  test("pressing and releasing a knob sends drag start and end and no value", async () => {
    const { page } = await openPage();
    await clearMessages(page);

    const range = await knobCentre(page, "Range");
    await page.mouse.move(range.x, range.y);
    await page.mouse.down();
    await page.mouse.up();
    await waitForMessage(page, sliderEvent("Range"), { eventType: "sliderDragEnded" });

    assert.deepEqual(await messages(page), [
      { eventId: sliderEvent("Range"), payload: { eventType: "sliderDragStarted" } },
      { eventId: sliderEvent("Range"), payload: { eventType: "sliderDragEnded" } },
    ]);
    assertAngle(await knobAngle(page, "Range"), -135 + 270 * 0.32);
    await page.close();
  });

  test("a knob follows the values its relay reports", async () => {
    const { page } = await openPage();
    for (const [value, angle] of [[0.25, -67.5], [1, 135], [0, -135]]) {
      await relaySends(page, "HighPassFilter", { eventType: "valueChanged", value });
      assertAngle(await knobAngle(page, "HighPassFilter"), angle);
    }
    await page.close();
  });

  // Each case: a switch, its choices (the values count them from 0) and the
  // range the page holds: the relay's, or none, which leaves the page's
  // default 0..1 while the relay still reports values in the parameter's own
  // range. From each start value, clicks go round all the choices in order;
  // each click sends the next value, and the switch shows it only once the
  // relay reports it back.
  const switchCases = [
    { title: "Wave, default range", name: "Wave", labelId: "label-Wave", choices: ["Half", "Full"],
      properties: null },
    { title: "Wave, relay's range", name: "Wave", labelId: "label-Wave", choices: ["Half", "Full"],
      properties: waveProperties },
    { title: "Instrument Range, default range", name: "InstrumentRange", labelId: "label-instrument-range",
      choices: ["Standard", "Low", "High"], properties: null },
    { title: "Instrument Range, relay's range 0..2", name: "InstrumentRange", labelId: "label-instrument-range",
      choices: ["Standard", "Low", "High"], properties: instrumentRangeProperties },
  ];

  for (const c of switchCases) {
    test(`switch ${c.title}: each click moves to the next of ${c.choices.join(", ")}`, async () => {
      const { page } = await openPage();
      const shown = (value) => {
        const on = value > 0;
        return { picture: on ? "/toggle-on.svg" : "/toggle-off.svg", label: c.choices[value], active: on };
      };
      if (c.properties) await relaySends(page, c.name, { eventType: "propertiesChanged", ...c.properties });

      for (let start = 0; start < c.choices.length; ++start) {
        await relaySends(page, c.name, { eventType: "valueChanged", value: start });
        assert.deepEqual(await switchShows(page, c.name, c.labelId), shown(start), `reported ${start}`);

        let held = start;
        for (let click = 0; click < c.choices.length; ++click) {
          const next = (held + 1) % c.choices.length;
          await clearMessages(page);
          await page.click(`#slider-${c.name}`);
          await page.waitForFunction((id) => window.__bridgeMessages.some((m) => m.eventId === id
            && m.payload.eventType === "valueChanged"), sliderEvent(c.name));
          const where = `from ${start}, click ${click + 1}`;
          assert.deepEqual(await messages(page),
            [{ eventId: sliderEvent(c.name), payload: { eventType: "valueChanged", value: next } }],
            `${where}: one value and no drag events`);
          assert.deepEqual(await switchShows(page, c.name, c.labelId), shown(held), `${where}: before the report`);

          await relaySends(page, c.name, { eventType: "valueChanged", value: next });
          assert.deepEqual(await switchShows(page, c.name, c.labelId), shown(next), `${where}: reported`);
          held = next;
        }
      }
      await page.close();
    });
  }

  test("at the size the application gives the panel, the page fits its view without scrolling", async () => {
    const { page } = await openPage();
    await page.setViewportSize({ width: 472, height: 520 });
    const size = await page.evaluate(() => {
      const page = document.scrollingElement;
      return { width: page.scrollWidth, height: page.scrollHeight };
    });
    assert.deepEqual(size, { width: 472, height: 520 });
    assert.equal(await page.$eval("#slider-Dry", (knob) => knob.getBoundingClientRect().width), 70);
    assert.equal(await page.$eval("#slider-Wave", (toggle) => toggle.getBoundingClientRect().width), 80);
    await page.close();
  });

  test("the value spans stay empty whatever the values", async () => {
    const { page } = await openPage();
    await relaySends(page, "InstrumentRange", { eventType: "propertiesChanged", ...instrumentRangeProperties });
    for (const name of relayNames) await relaySends(page, name, { eventType: "valueChanged", value: 1 });
    await page.click("#slider-Wave");
    await page.click("#slider-InstrumentRange");
    const dry = await knobCentre(page, "Dry");
    await page.mouse.move(dry.x, dry.y);
    await page.mouse.down();
    await page.mouse.move(dry.x, dry.y + 30, { steps: 3 });
    await page.mouse.up();
    await waitForMessage(page, sliderEvent("Dry"), { eventType: "sliderDragEnded" });

    const spans = await page.$$eval(".param-value", (all) => all.map((s) => [s.id, s.childNodes.length]));
    assert.deepEqual(spans, relayNames.map((name) => [`val-${name}`, 0]));
    await page.close();
  });
});
