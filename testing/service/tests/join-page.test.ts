// The page an invite link opens under `make run` and `make web`: the double answers
// /join/<code> with a small page that says how to join with that code. Whatever the address
// holds, nothing of it is reflected into the page, and the page may run no script.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { startService, type RunningService } from "../src/server.ts";
import { TestDevice } from "./support/client.ts";

let svc: RunningService;
let code: string;

before(async () => {
  svc = await startService({ port: 0, webClientUrl: "http://127.0.0.1:5173" });
  const owner = new TestDevice(svc.url, `owner-${randomUUID()}@example.org`);
  await owner.register();
  const creation = owner.denGenesis("Harbor", "Owner");
  await owner.call("/api/v1/dens", { body: creation });
  code = (await owner.call(`/api/v1/dens/${creation.denId}/invites`, { body: { maxUses: 25, expiresInHours: 72 } })).code;
});
after(() => svc.close());

const page = async (path: string, base = svc.url) => {
  const res = await fetch(base + path);
  return { status: res.status, headers: res.headers, body: await res.text() };
};

test("an invite link answers with a page that gives the code and how to join with it", async () => {
  for (const path of [`/join/${code}`, `/join/${code.toLowerCase()}`]) {
    const got = await page(path);
    assert.equal(got.status, 200, path);
    assert.match(got.headers.get("content-type") ?? "", /^text\/html; charset=utf-8/);
    assert.ok(got.body.includes(`<code>${code}</code>`), "the code, as the service wrote it");
    assert.match(got.body, /Join a Den/);
    assert.ok(got.body.includes('href="http://127.0.0.1:5173/"'), "with the web client's address when the double was given one");
    assert.doesNotMatch(got.body, /Harbor/, "the page does not give away the Den's name");
  }
});

test("a link of no current invite, or a malformed one, answers a page saying so, and reflects nothing of it", async () => {
  const hostile = "<script>alert(1)</script>";
  const cases: [string, number][] = [
    ["/join/NOSUCHCD", 404],
    [`/join/${encodeURIComponent(hostile)}`, 404],
    [`/join/${encodeURIComponent('"><img src=x onerror=alert(1)>')}`, 404],
    ["/join/%E0%A4%A", 400],
    [`/join/${"A".repeat(5000)}`, 404],
  ];
  for (const [path, status] of cases) {
    const got = await page(path);
    assert.equal(got.status, status, path);
    assert.match(got.headers.get("content-type") ?? "", /^text\/html/, path);
    assert.doesNotMatch(got.body, /<script|onerror|<img|NOSUCHCD|AAAAAAAA/i, path);
    assert.match(got.body, /not a current invite|not a valid invite/, path);
  }
});

test("the page runs no script, loads nothing, is framed by nobody and sends no referrer", async () => {
  const got = await page(`/join/${code}`);
  const policy = got.headers.get("content-security-policy") ?? "";
  for (const directive of ["default-src 'none'", "script-src 'none'", "frame-ancestors 'none'", "base-uri 'none'", "form-action 'none'"]) {
    assert.ok(policy.includes(directive), `${directive} in ${policy}`);
  }
  assert.equal(got.headers.get("x-content-type-options"), "nosniff");
  assert.equal(got.headers.get("referrer-policy"), "no-referrer", "the code in the address goes nowhere else");
  assert.equal(got.headers.get("cache-control"), "no-store");
  assert.doesNotMatch(got.body, /<script/i);
});

test("without a web client address the page speaks of the desktop program only; other /join paths are not pages", async () => {
  const plain = await startService({ port: 0 });
  try {
    const owner = new TestDevice(plain.url, `owner-${randomUUID()}@example.org`);
    await owner.register();
    const creation = owner.denGenesis("Harbor", "Owner");
    await owner.call("/api/v1/dens", { body: creation });
    const fresh = (await owner.call(`/api/v1/dens/${creation.denId}/invites`, { body: { maxUses: 25, expiresInHours: 72 } })).code;
    const got = await page(`/join/${fresh}`, plain.url);
    assert.equal(got.status, 200);
    assert.doesNotMatch(got.body, /href=/);
    assert.equal((await page(`/join/${fresh}/more`, plain.url)).status, 404);
    assert.equal((await fetch(`${plain.url}/join/${fresh}`, { method: "POST" })).status, 405);
  } finally {
    await plain.close();
  }
});
