// The tuning page. Everything it shows comes from the tuning shell through one
// endpoint that takes a request text and answers the shell's reply text: the
// categories and keys are learned from the settings export and confirmed by
// reading each of them, never from a list kept here.
"use strict";

const API = "api/shell";
const READ_BATCH = 32;  // items per read request, below the host's bound
const STATS_PERIOD_MS = 1000;
const token = new URLSearchParams(location.search).get("token");

// The services the side panel drives; their keys are the shell's protocol,
// not a copy of the block tables.
const SERVICE_CATEGORIES = ["IPT", "ST", "CCM", "RGT", "AES_2"];
const SWITCHES = ["isStream", "isRaw", "isInject"];

const state = {
  exported: null,      // the settings export, category -> members
  categories: [],      // registered categories, in export order
  keysOf: new Map(),   // category -> confirmed keys
  chosen: null,
  rows: new Map(),     // key -> {row, editor, messages}
};

const $ = (id) => document.getElementById(id);

function element(tag, attributes = {}, ...children)
{
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "class") node.className = value;
    else if (name in node) node[name] = value;
    else node.setAttribute(name, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function setStatus(text)
{
  $("status").textContent = text;
}

// ---- the shell ----

async function shell(request)
{
  const headers = {"Content-Type": "application/json"};
  if (token) headers["Authorization"] = `Bearer ${token}`;
  const response = await fetch(API, {method: "POST", headers, body: JSON.stringify(request)});
  const text = await response.text();
  let reply;
  try {
    reply = JSON.parse(text);
  } catch (error) {
    throw new Error(`HTTP ${response.status}: ${text.trim()}`);
  }
  // The host's own refusals: {"error":CODE,"text":...,"reason":...}
  if (reply && !Array.isArray(reply) && reply.error !== undefined)
    throw new Error(reply.reason ? `${reply.text}: ${reply.reason}` : reply.text);
  if (!response.ok) throw new Error(`HTTP ${response.status}: ${text.trim()}`);
  return reply;
}

async function readMany(items)
{
  const replies = [];
  for (let at = 0; at < items.length; at += READ_BATCH)
    replies.push(...await shell(items.slice(at, at + READ_BATCH)));
  return replies;
}

const read = (category, key) => ({category, key});
const write = (category, key, value, member = "current") => ({category, key, value: {[member]: value}});
const messagesOf = (reply) => (reply && Array.isArray(reply.message)) ? reply.message : [];

function valueOf(reply)
{
  const value = reply && reply.value;
  if (!value || typeof value !== "object") return {member: "current", value: null};
  if ("currentText" in value) return {member: "currentText", value: value.currentText};
  return {member: "current", value: value.current};
}

function showMessages(target, messages, okText = "")
{
  target.textContent = messages.length ? messages.join("\n") : okText;
  target.classList.toggle("ok", !messages.length);
}

function showFailure(target, error)
{
  target.textContent = String(error.message || error);
  target.classList.remove("ok");
}

// ---- data URLs ----

function bytesToBase64(bytes)
{
  let text = "";
  for (let at = 0; at < bytes.length; at += 0x8000)
    text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(text);
}

function dataUrlText(url)
{
  const comma = url.indexOf(",");
  const bytes = Uint8Array.from(atob(url.slice(comma + 1)), (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

async function fileAsDataUrl(file, mediaType)
{
  const bytes = new Uint8Array(await file.arrayBuffer());
  return `data:${mediaType};base64,${bytesToBase64(bytes)}`;
}

const isDataUrl = (value) => typeof value === "string" && value.startsWith("data:");
const isBlob = (value) => isDataUrl(value) || (Array.isArray(value) && value.length > 0 && value.every(isDataUrl));
const isPlainObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// ---- learning categories and keys ----

async function readExport()
{
  const reply = await shell(read("ST", "setting"));
  const urls = valueOf(reply).value;
  return JSON.parse(dataUrlText(Array.isArray(urls) ? urls[0] : urls));
}

// A category is registered when a read of an empty key is not answered
// "<category> is never registered".
async function learnCategories(exported)
{
  const names = [...new Set([...Object.keys(exported), ...SERVICE_CATEGORIES])];
  const replies = await readMany(names.map((name) => read(name, "")));
  return names.filter((name, i) => !messagesOf(replies[i]).includes(`Shell: ${name} is never registered`));
}

// Keys offered by the export: plain members as they are, entry tables as
// ":field" keys of the selected entry. Each is read once; what the shell does
// not know is left out.
function candidateKeys(members)
{
  const keys = [];
  for (const [name, value] of Object.entries(members || {})) {
    if (Array.isArray(value) && value.length && value.every(isPlainObject)) {
      keys.push(name);
      for (const field of Object.keys(value[0])) keys.push(":" + field);
    } else {
      keys.push(name);
    }
  }
  return keys;
}

async function readKeys(category, keys)
{
  return readMany(keys.map((key) => read(category, key)));
}

async function learnKeys(category)
{
  if (state.keysOf.has(category)) return state.keysOf.get(category);
  const candidates = candidateKeys(state.exported[category]);
  const replies = await readKeys(category, candidates);
  const unknown = (key) => `Shell: ${category}/${key} is never registered`;
  const keys = candidates.filter((key, i) => !messagesOf(replies[i]).includes(unknown(key)));
  state.keysOf.set(category, keys);
  return keys;
}

// ---- editors: one per JSON shape ----

function parseNumber(text)
{
  const value = Number(String(text).trim());
  if (String(text).trim() === "" || !Number.isFinite(value)) throw new Error(`"${text}" is not a number`);
  return value;
}

function scalarInput(value, onChange)
{
  if (typeof value === "boolean") {
    const box = element("input", {type: "checkbox", checked: value});
    box.addEventListener("change", onChange);
    return {node: box, get: () => box.checked};
  }
  const isNumber = typeof value === "number";
  const input = element("input", {value: String(value), size: isNumber ? 10 : 24});
  if (isNumber) input.inputMode = "decimal";
  input.addEventListener("input", onChange);
  return {node: input, get: () => (isNumber ? parseNumber(input.value) : input.value)};
}

function tableEditor(value, onChange)
{
  const twoD = value.length > 0 && value.every(Array.isArray);
  const rows = twoD ? value : [value];
  const columns = Math.max(1, ...rows.map((row) => row.length));
  const grid = element("div", {class: "grid"});
  grid.style.gridTemplateColumns = `repeat(${twoD ? columns : Math.min(columns, 8)}, max-content)`;
  const cells = rows.map((row) => row.map((cell) => {
    const editor = scalarInput(cell, onChange);
    grid.append(editor.node);
    return editor;
  }));
  const get = () => {
    const values = cells.map((row) => row.map((cell) => cell.get()));
    return twoD ? values : values[0];
  };
  return {node: grid, get};
}

const mediaTypeOf = (url) => url.slice(5, Math.max(5, url.indexOf(";")));

// Data URLs: a download link per blob, and a file chooser whose file replaces
// the value (with the media type the key already had).
function blobEditor(value, onChange)
{
  const urls = Array.isArray(value) ? value : [value];
  const mediaType = mediaTypeOf(urls[0]);
  const box = element("span");
  let replaced = null;
  urls.forEach((url, i) => {
    const bytes = Math.floor((url.length - url.indexOf(",") - 1) * 3 / 4);
    box.append(element("a", {href: url, download: `blob-${i}`}, `${mediaTypeOf(url)}, ${bytes} bytes`), " ");
  });
  const upload = element("input", {type: "file"});
  upload.addEventListener("change", async () => {
    if (!upload.files.length) return;
    replaced = await fileAsDataUrl(upload.files[0], mediaType);
    onChange();
  });
  box.append(upload);
  return {node: box, get: () => (Array.isArray(value) ? [replaced] : replaced)};
}

function makeEditor(value, onChange)
{
  if (isPlainObject(value)) return {node: element("pre", {}, JSON.stringify(value)), readOnly: true};
  if (value === null || value === undefined) {
    const input = element("input", {size: 24, placeholder: "JSON value"});
    input.addEventListener("input", onChange);
    return {node: input, get: () => JSON.parse(input.value), writeOnly: true};
  }
  if (isBlob(value)) return blobEditor(value, onChange);
  if (Array.isArray(value)) return tableEditor(value, onChange);
  return scalarInput(value, onChange);
}

// ---- the chosen block ----

function keyRow(key, reply)
{
  const {member, value} = valueOf(reply);
  const row = element("tr", {});
  const messages = element("td", {class: "messages"});
  const entry = {row, member, messages, changed: false, editor: null};
  entry.editor = makeEditor(value, () => {
    entry.changed = true;
    row.classList.add("changed");
  });
  const tags = element("span");
  if (entry.editor.readOnly) tags.append(element("span", {class: "tag"}, "read-only"));
  if (entry.editor.writeOnly) tags.append(element("span", {class: "tag"}, "write-only"));
  row.dataset.key = key;
  row.append(element("td", {class: "name"}, key), element("td", {}, entry.editor.node, " ", tags), messages);
  showMessages(messages, messagesOf(reply));
  return entry;
}

async function showCategory(category, keepMessages = new Map())
{
  state.chosen = category;
  for (const button of $("categories").children) button.classList.toggle("chosen", button.textContent === category);
  $("block-title").textContent = category;
  $("apply").disabled = $("reload").disabled = true;
  const keys = await learnKeys(category);
  const replies = await readKeys(category, keys);
  if (state.chosen !== category) return;
  const body = $("keys").tBodies[0];
  body.replaceChildren();
  state.rows.clear();
  keys.forEach((key, i) => {
    const entry = keyRow(key, replies[i]);
    if (keepMessages.has(key)) showMessages(entry.messages, keepMessages.get(key), "applied");
    state.rows.set(key, entry);
    body.append(entry.row);
  });
  $("block-note").textContent = keys.length ? `${keys.length} keys` : "no keys of its own in the settings; see the side panel";
  $("apply").disabled = $("reload").disabled = false;
}

// All changed keys of the block go out as one request array, so the block
// is pushed once; each reply's messages are shown beside its key.
async function applyChanges()
{
  const category = state.chosen;
  const items = [];
  const keys = [];
  for (const [key, entry] of state.rows) {
    if (!entry.changed || !entry.editor.get) continue;
    try {
      items.push(write(category, key, entry.editor.get(), entry.member));
      keys.push(key);
    } catch (error) {
      showFailure(entry.messages, error);
      return;
    }
  }
  if (!items.length) {
    $("block-note").textContent = "nothing changed";
    return;
  }
  try {
    const replies = await shell(items);
    const messages = new Map(keys.map((key, i) => [key, messagesOf(replies[i])]));
    await showCategory(category, messages);
    const refused = [...messages.values()].filter((list) => list.length).length;
    $("block-note").textContent = `applied ${items.length} value(s)` + (refused ? `, ${refused} with messages` : "");
  } catch (error) {
    $("block-note").textContent = String(error.message || error);
  }
}

// ---- side panel ----

async function refreshSwitches()
{
  const replies = await shell(SWITCHES.map((key) => read("IPT", key)));
  SWITCHES.forEach((key, i) => { $(`switch-${key}`).checked = valueOf(replies[i]).value === true; });
}

async function setSwitch(key)
{
  try {
    const reply = await shell(write("IPT", key, $(`switch-${key}`).checked));
    showMessages($("switch-messages"), messagesOf(reply), `${key} set`);
  } catch (error) {
    showFailure($("switch-messages"), error);
  }
  await refreshSwitches().catch(() => {});
}

async function exportSettings()
{
  try {
    const reply = await shell(read("ST", "setting"));
    const urls = valueOf(reply).value;
    const text = dataUrlText(urls[0]);
    const link = $("export-link");
    link.href = URL.createObjectURL(new Blob([text], {type: "application/json"}));
    link.download = "settings.json";
    link.click();
    showMessages($("setting-messages"), messagesOf(reply), `exported ${text.length} bytes`);
  } catch (error) {
    showFailure($("setting-messages"), error);
  }
}

async function importSettings()
{
  const file = $("import").files[0];
  if (!file) return;
  try {
    const reply = await shell(write("ST", "setting", [await fileAsDataUrl(file, "text/json")]));
    showMessages($("setting-messages"), messagesOf(reply), `imported ${file.name}`);
  } catch (error) {
    showFailure($("setting-messages"), error);
  }
  $("import").value = "";
  await reloadAll();
}

async function resetSettings()
{
  try {
    const reply = await shell(write("ST", "isReset", true));
    showMessages($("setting-messages"), messagesOf(reply), "reset to defaults");
  } catch (error) {
    showFailure($("setting-messages"), error);
  }
  await reloadAll();
}

async function importColourCorrection()
{
  const file = $("ccm-import").files[0];
  if (!file) return;
  try {
    const reply = await shell(write("CCM", "import", [await fileAsDataUrl(file, "text/txt")]));
    showMessages($("ccm-messages"), messagesOf(reply), `imported ${file.name}`);
  } catch (error) {
    showFailure($("ccm-messages"), error);
  }
  $("ccm-import").value = "";
  if (state.chosen === "CCM") await showCategory("CCM");
}

function registerItems()
{
  return [write("RGT", "address", $("reg-address").value.trim()), write("RGT", "type", Number($("reg-type").value))];
}

async function peek()
{
  try {
    const replies = await shell([...registerItems(), read("RGT", "value")]);
    const messages = replies.flatMap(messagesOf);
    if (!messages.length) $("reg-value").value = valueOf(replies[2]).value;
    showMessages($("reg-messages"), messages, `read ${$("reg-value").value}`);
  } catch (error) {
    showFailure($("reg-messages"), error);
  }
}

async function poke()
{
  try {
    const replies = await shell([...registerItems(), write("RGT", "value", $("reg-value").value.trim())]);
    showMessages($("reg-messages"), replies.flatMap(messagesOf), "written");
  } catch (error) {
    showFailure($("reg-messages"), error);
  }
}

async function refreshStatistics()
{
  if (!$("stats-on").checked) return;
  try {
    const reply = await shell(read("AES_2", "statistics"));
    $("stats").textContent = JSON.stringify(valueOf(reply).value);
    showMessages($("stats-messages"), messagesOf(reply));
  } catch (error) {
    showFailure($("stats-messages"), error);
  }
}

async function reloadAll()
{
  state.exported = await readExport();
  state.keysOf.clear();
  await refreshSwitches();
  if (state.chosen) await showCategory(state.chosen);
}

async function start()
{
  try {
    state.exported = await readExport();
    state.categories = await learnCategories(state.exported);
    for (const category of state.categories) {
      const button = element("button", {}, category);
      button.addEventListener("click", () => showCategory(category).catch((error) => setStatus(String(error.message))));
      $("categories").append(button);
    }
    await refreshSwitches();
    await showCategory(state.categories.find((name) => name in state.exported) || state.categories[0]);
    setStatus(`${state.categories.length} categories`);
    document.body.dataset.ready = "1";
  } catch (error) {
    setStatus(`cannot reach the shell: ${error.message || error}`);
  }
  setInterval(refreshStatistics, STATS_PERIOD_MS);
  refreshStatistics();
}

$("apply").addEventListener("click", applyChanges);
$("reload").addEventListener("click", () => showCategory(state.chosen));
for (const key of SWITCHES) $(`switch-${key}`).addEventListener("change", () => setSwitch(key));
$("export").addEventListener("click", exportSettings);
$("import").addEventListener("change", importSettings);
$("reset").addEventListener("click", resetSettings);
$("ccm-import").addEventListener("change", importColourCorrection);
$("peek").addEventListener("click", peek);
$("poke").addEventListener("click", poke);
start();
