import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

const FONT_FILE = /\.woff2?$/;

export default defineConfig({
  plugins: [react()],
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
