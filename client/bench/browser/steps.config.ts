import { defineConfig } from "@playwright/test";
import { chromiumFlags } from "../../playwright.config";

// The desktop journey's steps done in Chromium against the service double, for the desktop
// step bench (scripts/bench.d/desktop-steps.sh). Printed, never asserted.
export default defineConfig({
  testDir: ".",
  testMatch: "**/*.steps.ts",
  globalSetup: "../../tests/e2e/globalSetup.ts",
  outputDir: `${process.env.ARTIFACTS ?? "../../../artifacts"}/playwright-bench`,
  workers: 1,
  timeout: 600_000,
  reporter: [["line"]],
  use: {
    browserName: "chromium",
    launchOptions: { executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: chromiumFlags },
  },
});
