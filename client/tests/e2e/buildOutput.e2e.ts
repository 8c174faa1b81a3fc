import { expect, test } from "@playwright/test";
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { distDir } from "./distServer";

// The faces the style sheet promises: family prefix, weights, subsets.
const FACES: Array<[string, number[], string[]]> = [
  ["source-sans-3", [400, 500, 600, 700], ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext", "latin"]],
  ["fraunces", [600], ["vietnamese", "latin-ext", "latin"]],
  ["ibm-plex-mono", [400], ["cyrillic-ext", "cyrillic", "vietnamese", "latin-ext", "latin"]],
];

function expectedFontStems(): string[] {
  return FACES.flatMap(([family, weights, subsets]) =>
    weights.flatMap((weight) => subsets.map((subset) => `${family}-${subset}-${weight}-normal`)),
  ).sort();
}

test("the build emits exactly 36 faces, each as WOFF2 and WOFF under /assets/; emoji come from the machine's font", async () => {
  const assets = await readdir(join(distDir, "assets"));
  const fonts = assets.filter((name) => /\.woff2?$/.test(name));
  expect(fonts).toHaveLength(72);
  for (const ext of ["woff2", "woff"]) {
    const stems = fonts
      .filter((name) => name.endsWith(`.${ext}`))
      .map((name) => {
        const match = new RegExp(`^(.+)-[A-Za-z0-9_-]{8}\\.${ext}$`).exec(name);
        expect(match, name).not.toBeNull();
        return match![1]!;
      })
      .sort();
    expect(stems).toEqual(expectedFontStems());
  }

  // Every face lists its WOFF2 file before its WOFF file, both on our own origin.
  // The start-up style sheet (the signed-in shell brings a sheet of its own).
  const css = await readFile(join(distDir, "assets", assets.find((n) => /^index-.+\.css$/.test(n))!), "utf8");
  const all = css.match(/@font-face\{[^}]*\}/g) ?? [];
  // The emoji face names the installed colour emoji font and ships no file.
  const emoji = all.filter((face) => /font-family:["']?Moxary Emoji["']?[;}]/.test(face));
  expect(emoji).toHaveLength(1);
  expect(emoji[0]).toMatch(/src:local\(["']?Noto Color Emoji["']?\)/);
  expect(emoji[0]).not.toMatch(/url\(/);
  expect(emoji[0]).toContain("unicode-range");
  const faces = all.filter((face) => !emoji.includes(face));
  expect(faces).toHaveLength(36);
  for (const face of faces) {
    const urls = [...face.matchAll(/url\(([^)]*)\)/g)].map((m) => m[1]!.replace(/["']/g, ""));
    expect(urls, face).toHaveLength(2);
    expect(urls[0]).toMatch(/^\/assets\/.+\.woff2$/);
    expect(urls[1]).toMatch(/^\/assets\/.+\.woff$/);
    expect(face).toContain("unicode-range");
  }
  expect(css).not.toMatch(/url\((["']?)(https?:)?\/\//);
});

test("the entry page carries no inline script or style and names the shell files", async () => {
  const html = await readFile(join(distDir, "index.html"), "utf8");
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  expect(scripts).toHaveLength(1);
  expect(scripts[0]![1]).toMatch(/type="module"/);
  expect(scripts[0]![1]).toMatch(/crossorigin/);
  expect(scripts[0]![1]).toMatch(/fetchpriority="low"/);
  expect(scripts[0]![1]).toMatch(/src="\/assets\/index-[A-Za-z0-9_-]{8}\.js"/);
  expect(scripts[0]![2]!.trim()).toBe("");
  expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[A-Za-z0-9_-]{8}\.css">/);
  // The sheet the first paint waits for is asked for before the script.
  expect(html.indexOf('<link rel="stylesheet"')).toBeLessThan(html.indexOf('<script type="module"'));
  expect(html).not.toMatch(/<style\b|\sstyle=|\son[a-z]+=/i);
  expect(html).toContain('<html lang="en">');
  expect(html).toContain('content="width=device-width, initial-scale=1.0, viewport-fit=cover"');
  expect(html).toContain('<meta name="theme-color" content="#120e0b" />');
  expect(html).toContain('<link rel="manifest" href="/manifest.webmanifest" />');
  expect(html).toContain('<link rel="icon" type="image/svg+xml" href="/moxary-mark.svg" />');
  // A first frame, drawn before any script runs, that the client replaces.
  expect(html).toMatch(
    /<body>\s*<div id="root">\s*<div class="first-frame" aria-busy="true">\s*<svg class="auth-mark" [^>]*aria-hidden="true"[^>]*>[\s\S]*?<\/svg>\s*<p>Moxary<\/p>\s*<\/div>\s*<\/div>\s*<\/body>/,
  );

  const manifest = JSON.parse(await readFile(join(distDir, "manifest.webmanifest"), "utf8"));
  expect(manifest).toEqual({
    name: "Moxary",
    short_name: "Moxary",
    description: "Private community chat with Dens and end-to-end encrypted conversations.",
    start_url: "/",
    display: "standalone",
    background_color: "#120e0b",
    theme_color: "#120e0b",
    categories: ["social", "communication"],
    icons: [{ src: "/moxary-mark.svg", sizes: "any", type: "image/svg+xml", purpose: "any maskable" }],
  });

  const mark = await readFile(join(distDir, "moxary-mark.svg"), "utf8");
  expect(mark).toMatch(/viewBox="0 0 670 986"/);
  expect(mark).toMatch(/role="img"/);
  expect(mark).toMatch(/<title[^>]*>Moxary<\/title>/);
  // The first frame draws the mark inline (no request, no image document before the first
  // paint): the same shapes on the same canvas as the file.
  const inline = /<svg class="auth-mark"([^>]*)>([\s\S]*?)<\/svg>/.exec(html)!;
  expect(inline[1]).toContain('viewBox="0 0 670 986"');
  const shapes = (svg: string) => [...svg.matchAll(/<(path|rect)\b[^>]*\/>/g)].map((m) => m[0]);
  expect(shapes(inline[2]!)).toEqual(shapes(mark));
  expect(shapes(mark)).toHaveLength(5);
});
