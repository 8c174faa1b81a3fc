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

export default defineConfig({
  plugins: [react(), sheetBeforeScript()],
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
