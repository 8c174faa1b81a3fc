#!/usr/bin/env node
// Reads every import of the web client's own sources and fails when a layer reaches above itself
// or when modules import each other in a circle. The layers, lowest first, are the folders below;
// a module may import its own layer and any layer beneath it. Tests and test helpers are left out:
// they stand beside the layer they test and may reach across to set one up.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";

const client = resolve(dirname(new URL(import.meta.url).pathname), "../client");

// Each layer and the layers it may import (besides itself): the security layer at the bottom (the
// protocol's types and checks), the engine's flows on it, the shared screen parts (ui), the session's
// state, then the screens of the conversation (views) and of administration (admin), which never
// import each other, and the application root on top, which picks the screen.
const allowed = {
  security: [],
  engine: ["security"],
  ui: ["security", "engine"],
  session: ["security", "engine", "ui"],
  views: ["security", "engine", "ui", "session"],
  admin: ["security", "engine", "ui", "session"],
  app: ["security", "engine", "ui", "session", "views", "admin"],
};
const layers = Object.keys(allowed);
const skippedFolders = new Set(["node_modules", "dist", "tests", "bench", "testing", "wasm", "public"]);

function isTest(file) {
  return /\.test\.tsx?$/.test(file) || /\.d\.ts$/.test(file);
}

function sources(folder, found = []) {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) {
      if (!skippedFolders.has(name)) sources(path, found);
    } else if (/\.(ts|tsx)$/.test(name) && !isTest(name)) {
      found.push(path);
    }
  }
  return found;
}

const importPattern =
  /(?:^|[\s;])(?:import|export)\s+(?:type\s+)?(?:[^'"`;]*?\sfrom\s+)?["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/g;

function importsOf(file) {
  const text = readFileSync(file, "utf8").replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");
  const found = [];
  for (const match of text.matchAll(importPattern)) {
    const target = match[1] ?? match[2];
    if (target.startsWith(".")) found.push(target);
  }
  return found;
}

function resolveModule(from, target) {
  const base = resolve(dirname(from), target);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // try the next form
    }
  }
  return null;
}

function layerOf(file) {
  const top = relative(client, file).split(sep)[0];
  return layers.includes(top) ? top : null;
}

const files = sources(client);
const graph = new Map();
const problems = [];
for (const file of files) {
  const edges = [];
  for (const target of importsOf(file)) {
    const resolved = resolveModule(file, target);
    if (resolved === null) {
      if (!/\.(css|svg|png|wasm|mjs|js|json)(\?.*)?$/.test(target)) {
        problems.push(`${relative(client, file)}: cannot resolve "${target}"`);
      }
      continue;
    }
    if (!resolved.startsWith(client + sep) || isTest(resolved)) continue;
    edges.push(resolved);
    const from = layerOf(file);
    const to = layerOf(resolved);
    if (from !== null && to !== null && from !== to && !allowed[from].includes(to)) {
      problems.push(`${relative(client, file)} (${from}) imports ${relative(client, resolved)} (${to})`);
    }
  }
  graph.set(file, edges);
}

// Circles: strongly connected components of more than one module, or a module importing itself.
let index = 0;
const indices = new Map();
const lows = new Map();
const stack = [];
const onStack = new Set();
function connect(node) {
  indices.set(node, index);
  lows.set(node, index);
  index += 1;
  stack.push(node);
  onStack.add(node);
  for (const next of graph.get(node) ?? []) {
    if (!indices.has(next)) {
      connect(next);
      lows.set(node, Math.min(lows.get(node), lows.get(next)));
    } else if (onStack.has(next)) {
      lows.set(node, Math.min(lows.get(node), indices.get(next)));
    }
  }
  if (lows.get(node) === indices.get(node)) {
    const component = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      component.push(member);
    } while (member !== node);
    if (component.length > 1 || (graph.get(node) ?? []).includes(node)) {
      problems.push(`circle: ${component.map((f) => relative(client, f)).sort().join(" <-> ")}`);
    }
  }
}
for (const file of files) if (!indices.has(file)) connect(file);

if (problems.length > 0) {
  console.error(`client layers: ${problems.length} problem(s)`);
  for (const problem of problems) console.error(`  ${problem}`);
  process.exit(1);
}
console.log(`client layers: ${files.length} modules, no upward import, no circle`);
