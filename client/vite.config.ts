import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

const FONT_FILE = /\.woff2?$/;

/**
 * Puts the entry page's style sheet ahead of its module script, and asks for the script at low
 * priority. The sheet holds the first paint back and the script does not, but the page asks for
 * them in the order they appear, and setting up the script's request takes the page a few
 * milliseconds (more on a loaded machine) that the sheet's request would otherwise wait behind;
 * at low priority the script's download gives way to the sheet and the first frame. The script
 * still runs only once the sheet has applied, so the sign-in page is never drawn unstyled.
 */
function sheetBeforeScript(): Plugin {
  return {
    name: "moxary-sheet-before-script",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const script = /[ \t]*<script type="module"[^>]*><\/script>/.exec(html);
        if (!script) return html;
        const lowScript = script[0].replace('<script type="module"', '<script type="module" fetchpriority="low"');
        const sheet = /\n?[ \t]*<link rel="stylesheet"[^>]*>/.exec(html);
        if (!sheet || sheet.index < script.index) return html.replace(script[0], lowScript);
        const indent = /^[ \t]*/.exec(script[0])![0];
        const without = html.slice(0, sheet.index) + html.slice(sheet.index + sheet[0].length);
        return without.replace(script[0], `${indent}${sheet[0].trim()}\n${lowScript}`);
      },
    },
  };
}

/**
 * Asks for the service's "/health" with the entry page. The start-up gate's first check sends
 * that same plain GET, but only once the client's script has arrived and run and the gate has
 * drawn its first page; the page's preload has it (connection set-up included) on the way
 * during that time, and the gate's request takes the preloaded answer instead of a second
 * one. Later checks ask the service afresh. A build that names no service asks nothing.
 */
function preloadHealth(): Plugin {
  let healthUrl: string | undefined;
  return {
    name: "moxary-preload-health",
    apply: "build",
    configResolved(config) {
      // The same address `serviceUrl("/health")` gives: blanks and one trailing "/" dropped.
      const base = String(config.env.VITE_API_BASE_URL ?? "").trim();
      healthUrl = base === "" ? undefined : `${base.endsWith("/") ? base.slice(0, -1) : base}/health`;
    },
    transformIndexHtml: {
      order: "post",
      handler(html) {
        if (!healthUrl) return html;
        const sheet = /([ \t]*)<link rel="stylesheet"[^>]*>/.exec(html);
        if (!sheet) return html;
        const href = healthUrl.replaceAll("&", "&amp;").replaceAll('"', "&quot;");
        // Requested as the gate's fetch is (CORS mode, credentials for the same origin only),
        // or the browser would not hand the preloaded answer to it.
        return html.replace(sheet[0], `${sheet[0]}\n${sheet[1]}<link rel="preload" href="${href}" as="fetch" crossorigin>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), sheetBeforeScript(), preloadHealth()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Every font face stays a file of its own under /assets/: the desktop policy
    // serves fonts from 'self' only, and a data: URL would bloat the style sheet.
    assetsInlineLimit: (file) => (FONT_FILE.test(file) ? false : undefined),
  },
  test: {
    environment: "node",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**", "tests/e2e/**"],
    // Builds name their service; tests get an address under the reserved .test
    // domain, which no real server answers.
    env: { VITE_API_BASE_URL: "https://api.moxary.test" },
    // Key derivations (PBKDF2 310,000, scrypt) are slow on a loaded 2-core CI machine.
    testTimeout: 30_000,
    // Suites against the service double register accounts (key derivations again) before their
    // tests: give their set-up the same slack a loaded machine needs, several times over.
    hookTimeout: 120_000,
    setupFiles: ["tests/vitestSetup.ts"],
  },
});
