// The studio's pure rules (pad kind, profile normalisation, stick traces,
// browser pad reading, merging, fresh presses), loaded from the page script
// itself the way the page would run it, minus the DOM.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = fs.readFileSync(path.join(here, "../../../src/web/page/studio.js"), "utf8");
// Run in this realm (not a fresh context) so arrays and objects compare
// structurally with the ones the tests build.
const pageModule = { exports: {} };
vm.runInThisContext(`(function (module) {${source}\n})`, { filename: "studio.js" })(pageModule);
const studio = pageModule.exports;
const plain = (v) => JSON.parse(JSON.stringify(v));

test("pad kind from the Gamepad id: first matching row wins", () => {
  const cases = [
    ["Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 05c4)", 1],
    ["054c-09cc-Sony Computer Entertainment", 1],
    ["Sony DualShock 4 V2", 1],
    ["DualSense Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 0ce6)", 2],
    ["DualSense / DualShock compatible pad", 2],
    ["054c-0df2-DualSense Edge", 2],
    ["Nintendo Switch Pro Controller", 3],
    ["057e-2009-Pro Controller", 3],
    ["Xbox 360 Controller (XInput STANDARD GAMEPAD)", 0],
    ["045e-028e-Controller", 0],
    // Sony's product name alone is a DualShock 4; an Xbox pad saying it too is an Xbox.
    ["Wireless Controller", 1],
    ["Xbox Wireless Controller", 0],
    ["Xbox Wireless Controller (STANDARD GAMEPAD Vendor: 045e Product: 0b13)", 0],
    ["Logitech Gamepad F310", 4],
    ["", 4],
  ];
  for (const [id, kind] of cases) assert.equal(studio.kindFromId(id), kind, id);
});

test("label family of a pad kind", () => {
  const cases = [[0, "xbox"], [1, "ps"], [2, "ps"], [3, "switch"], [4, "xbox"], [9, "xbox"]];
  for (const [kind, family] of cases) assert.equal(studio.familyOfKind(kind), family, String(kind));
  assert.equal(studio.buttonLabel("south", "ps"), "✕ Cross");
  assert.equal(studio.buttonLabel("south", "switch"), "B");
  assert.equal(studio.buttonLabel("touchpad", "xbox"), "Share");
});

test("profile normalisation, one key at a time", () => {
  const defaults = {
    swap_ab: false,
    swap_xy: false,
    deadzone_pct: 5,
    target_emulation: 0,
    button_overrides: {},
    outer_threshold_pct: 100,
    response_curve: 0,
    prefer_raw_hid: true,
    emulation_per_slot: [0, 0, 0, 0],
    allow_background_input: false,
  };
  assert.deepEqual(plain(studio.normaliseProfile(undefined)), defaults);
  assert.deepEqual(plain(studio.normaliseProfile("text")), defaults);
  const cases = [
    [{ outer_threshold_pct: 80 }, { outer_threshold_pct: 100 }],
    [{ outer_threshold_pct: 85 }, { outer_threshold_pct: 85 }],
    [{ outer_threshold_pct: 100 }, { outer_threshold_pct: 100 }],
    [{ outer_threshold_pct: 101 }, { outer_threshold_pct: 100 }],
    [{ emulation_per_slot: [1, 0, 0] }, { emulation_per_slot: [0, 0, 0, 0] }],
    [{ emulation_per_slot: [0, 7, 0, 1, 1] }, { emulation_per_slot: [0, 1, 0, 1] }],
    [{ emulation_per_slot: "1,1,1,1" }, { emulation_per_slot: [0, 0, 0, 0] }],
    [{ deadzone_pct: 90 }, { deadzone_pct: 90 }],
    [{ deadzone_pct: 0 }, { deadzone_pct: 0 }],
    [{ deadzone_pct: "12" }, { deadzone_pct: 5 }],
    [{ deadzone_pct: null }, { deadzone_pct: 5 }],
    [{ target_emulation: 1 }, { target_emulation: 1 }],
    [{ target_emulation: 2 }, { target_emulation: 0 }],
    [{ response_curve: 2 }, { response_curve: 2 }],
    [{ response_curve: 3 }, { response_curve: 0 }],
    [{ response_curve: 1.5 }, { response_curve: 0 }],
    [{ prefer_raw_hid: false }, { prefer_raw_hid: false }],
    [{ prefer_raw_hid: 0 }, { prefer_raw_hid: true }],
    [{ swap_ab: 1, swap_xy: true, allow_background_input: "yes" }, { swap_ab: true, swap_xy: true, allow_background_input: true }],
    [{ button_overrides: { south: "east" } }, { button_overrides: { south: "east" } }],
    [{ button_overrides: ["south"] }, { button_overrides: {} }],
    [{ button_overrides: null }, { button_overrides: {} }],
  ];
  for (const [input, changed] of cases) {
    assert.deepEqual(plain(studio.normaliseProfile(input)), { ...defaults, ...changed }, JSON.stringify(input));
  }
  const overrides = { south: "east" };
  const p = studio.normaliseProfile({ button_overrides: overrides });
  p.button_overrides.north = "west";
  assert.deepEqual(overrides, { south: "east" }, "the overrides are a copy");
});

function traceOf(points) {
  const t = studio.newTrace();
  for (const [x, y] of points) studio.pushTrace(t, x, y);
  return t;
}
const ring = (r, sectors = 36) =>
  Array.from({ length: sectors }, (_, s) => [r * Math.cos(((s * 10 + 5) * Math.PI) / 180), r * Math.sin(((s * 10 + 5) * Math.PI) / 180)]);

test("stick trace circularity error", () => {
  const close = (a, b) => Math.abs(a - b) < 1e-9;
  const cases = [
    ["perfect circle", ring(1), 0],
    ["ten percent wide", ring(1.1), 10],
    ["square-ish gate, capped", ring(2), 42],
    ["five outer sectors are not enough", ring(1).slice(0, 5), null],
    ["six outer sectors are", ring(0.9).slice(0, 6), 10],
    ["inner sectors (0.65 and below) do not count", [...ring(0.6), ...ring(1).slice(0, 5)], null],
    ["centre noise leaves no sector", ring(0.1), null],
  ];
  for (const [name, points, expected] of cases) {
    const err = studio.traceError(traceOf(points));
    if (expected === null) assert.equal(err, null, name);
    else assert.ok(err !== null && close(err, expected), `${name}: ${err}`);
  }
});

test("stick trace sectors and trail", () => {
  const t = traceOf([[1, 0], [0.5, 0]]);
  assert.equal(t.sectors[0], 1, "a sector keeps its largest reach");
  const angles = [[0, 0], [90, 9], [179.9, 17], [180, 18], [270, 27], [359.99, 35], [-0.001, 35]];
  for (const [deg, sector] of angles) {
    const tr = traceOf([[Math.cos((deg * Math.PI) / 180), Math.sin((deg * Math.PI) / 180)]]);
    assert.equal(tr.sectors.findIndex((v) => v > 0.99), sector, `${deg} degrees`);
  }
  const still = traceOf([[0.5, 0.5], [0.51, 0.51], [0.52, 0.5]]);
  assert.equal(still.trail.length, 1, "steps of 0.03 or less do not join the trail");
  const long = traceOf(Array.from({ length: 200 }, (_, i) => [Math.cos(i / 5), Math.sin(i / 5)]));
  assert.equal(long.trail.length, 90);
  assert.deepEqual(plain(long.trail[89]), [Math.cos(199 / 5), Math.sin(199 / 5)]);
});

function gamepad(id, { pressed = [], values = {}, axes = [0, 0, 0, 0] } = {}) {
  const buttons = Array.from({ length: 17 }, (_, i) => ({
    pressed: pressed.includes(i),
    value: values[i] ?? (pressed.includes(i) ? 1 : 0),
  }));
  return { id, connected: true, axes, buttons };
}
const profile = (changes = {}) => studio.normaliseProfile(changes);

test("browser pad buttons to mask bits", () => {
  const cases = [
    [0, 0], [1, 1], [2, 2], [3, 3], [4, 4], [5, 5], [8, 6], [9, 7], [10, 8], [11, 9],
    [16, 10], [12, 13], [13, 14], [14, 15], [15, 16],
  ];
  for (const [index, bit] of cases) {
    const e = studio.webPadEntry(gamepad("x", { pressed: [index] }), 0, profile());
    assert.equal(e.state.buttons, 1 << bit, `standard button ${index}`);
  }
  const withShare = gamepad("x");
  withShare.buttons.push({ pressed: true, value: 1 });
  assert.equal(studio.webPadEntry(withShare, 0, profile()).state.buttons, 1 << 11, "button 17 is the touchpad bit");
  const triggersOnly = studio.webPadEntry(gamepad("x", { values: { 6: 0.5, 7: 1 } }), 0, profile());
  assert.equal(triggersOnly.state.buttons, 0, "triggers set no bit");
  assert.equal(triggersOnly.state.lt, 128);
  assert.equal(triggersOnly.state.rt, 255);
});

test("browser pad sticks, deadzone, claim and name", () => {
  const e = studio.webPadEntry(gamepad("Pad (STANDARD GAMEPAD Vendor: 054c)", { axes: [1, 1, -1, -0.03] }), 2, profile({ deadzone_pct: 5 }));
  assert.deepEqual([e.raw_lx, e.raw_ly, e.raw_rx, e.raw_ry], [32767, -32767, -32767, 983]);
  assert.deepEqual([e.state.lx, e.state.ly, e.state.rx, e.state.ry], [32767, -32767, -32767, 0], "983 is inside a 5% deadzone");
  assert.equal(e.key, "web-2");
  assert.equal(e.slot, 2);
  assert.equal(e.name, "Pad");
  assert.equal(e.backend, "WebGamepad");
  assert.equal(e.battery_pct, null);
  const names = [
    ["Xbox Controller (STANDARD GAMEPAD Vendor: 045e Product: 028e)", "Xbox Controller"],
    ["(standard gamepad)", "Web Gamepad #1"],
    ["Odd (pad) name", "Odd (pad) name"],
    ["", "Web Gamepad #1"],
  ];
  for (const [id, name] of names) assert.equal(studio.webPadEntry(gamepad(id), 0, profile()).name, name, id);
  const claims = [
    [{}, false],
    [{ pressed: [15] }, true],
    [{ values: { 6: 25 / 255 } }, false],
    [{ values: { 7: 26 / 255 } }, true],
    [{ axes: [0.16, 0.16, 0, 0] }, false],
    [{ axes: [0, 0, 0.17, 0.17] }, true],
  ];
  for (const [input, claimed] of claims) {
    assert.equal(studio.webPadEntry(gamepad("x", input), 0, profile()).active_claimed, claimed, JSON.stringify(input));
  }
  const perSlot = studio.webPadEntry(gamepad("x"), 1, profile({ emulation_per_slot: [0, 1, 0, 0] }));
  assert.equal(perSlot.target_emulation, 1, "emulation from the profile's slot entry");
});

test("only the first four connected browser pads are read", () => {
  const list = [null, gamepad("a"), { ...gamepad("gone"), connected: false }, gamepad("b"), gamepad("c"), gamepad("d"), gamepad("e")];
  const pads = studio.readWebPads(list, profile());
  assert.deepEqual(pads.map((p) => [p.key, p.name]), [["web-0", "a"], ["web-1", "b"], ["web-2", "c"], ["web-3", "d"]]);
});

test("merging feed and browser pads by source mode", () => {
  const feed = (n) => Array.from({ length: n }, (_, slot) => ({ slot, name: "n" + slot, state: {} }));
  const web = (n) => studio.readWebPads(Array.from({ length: n }, (_, i) => gamepad("w" + i)), profile());
  const cases = [
    ["auto", 1, 2, ["nat-0", "web-1"]],
    ["auto", 0, 2, ["web-0", "web-1"]],
    ["auto", 3, 4, ["nat-0", "nat-1", "nat-2", "web-3"]],
    ["auto", 4, 2, ["nat-0", "nat-1", "nat-2", "nat-3"]],
    ["auto", 2, 1, ["nat-0", "nat-1"]],
    ["native", 1, 2, ["nat-0"]],
    ["native", 0, 2, []],
    ["web", 1, 2, ["web-0", "web-1"]],
  ];
  for (const [mode, nFeed, nWeb, keys] of cases) {
    const merged = studio.mergePads(mode, feed(nFeed), web(nWeb));
    assert.deepEqual(merged.map((p) => p.key), keys, `${mode} ${nFeed} feed ${nWeb} web`);
  }
});

test("fresh presses during a remap capture", () => {
  const bit = (...bits) => bits.reduce((m, b) => m | (1 << b), 0);
  const cases = [
    [bit(0), bit(0), null, "held since arming"],
    [bit(0, 1), bit(0), "east", "a second button joins"],
    [bit(3, 1), 0, "east", "table order: east before north"],
    [bit(16), 0, "dpad_right", "highest bit"],
    [0, bit(0), null, "release"],
  ];
  for (const [mask, previous, key, name] of cases) assert.equal(studio.newlyPressedKey(mask, previous), key, name);
});

test("tab names are cut after 25 characters beyond 26", () => {
  const cases = [
    ["a".repeat(26), "a".repeat(26)],
    ["a".repeat(27), "a".repeat(25) + "…"],
    ["", ""],
  ];
  for (const [name, shown] of cases) assert.equal(studio.tabName(name), shown);
});
