import { defineConfig } from "@playwright/test";
import { chromiumFlags } from "../../playwright.config";

// The speed a person feels, in Chromium against the service double (`make bench`): each
// figure beside a floor measured in the same run. Printed, never asserted.
export default defineConfig({
  testDir: ".",
  testMatch: "**/*.speed.ts",
  // The same test build and manifest key as the browser journeys.
  globalSetup: "../../tests/e2e/globalSetup.ts",
  outputDir: `${process.env.ARTIFACTS ?? "../../../artifacts"}/playwright-bench`,
  // One at a time: the figures would otherwise measure each other.
  workers: 1,
  timeout: 900_000,
  reporter: [["line"]],
  use: {
    browserName: "chromium",
    launchOptions: { executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: chromiumFlags },
  },
});
