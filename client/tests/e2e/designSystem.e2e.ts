import { expect, test, type Page } from "@playwright/test";
import { join } from "node:path";
import { serveDist, type DistServer } from "./distServer";
import { screenshotDir, stubHostBridge, watchForFaults } from "./support";

let server: DistServer;
test.beforeEach(async () => {
  server = await serveDist();
});
test.afterEach(async () => {
  await server.close();
});

const DARK = {
  "--den-0": "#120e0b",
  "--den-1": "#1a1410",
  "--den-2": "#241c16",
  "--den-3": "#2e241c",
  "--den-4": "#3d3228",
  "--hide": "#5c4e42",
  // Muted text one step stronger than the first palette, for AA contrast on every surface.
  "--fog": "#a39687",
  "--mist": "#c9b8a6",
  "--parchment": "#f4ede3",
  "--cream": "#fbf6ee",
  "--line": "rgba(92, 78, 66, 0.45)",
};
const LIGHT = {
  "--den-0": "#dfd1c2",
  "--den-1": "#eadfd2",
  "--den-2": "#f1e8dc",
  "--den-3": "#fbf6ee",
  "--den-4": "#e2d5c6",
  "--hide": "#b6a492",
  "--fog": "#5f5042",
  "--mist": "#3d3228",
  "--parchment": "#241c16",
  "--cream": "#1a1410",
  "--line": "rgba(117, 100, 84, 0.28)",
  // On light surfaces the latch accent is darkened so text in it keeps AA contrast.
  "--latch": "#6e5220",
};
// Accents do not change with the theme (but for the latch's text tone on light surfaces).
const SHARED = {
  "--ink": "#1a1410",
  "--copper": "#c45c26",
  "--copper-hot": "#e08a3c",
  "--copper-dim": "#8a3e18",
  "--latch": "#c9a66b",
  "--fern": "#4a8a5c",
  "--ember": "#c44732",
};

function rgb(colour: string): string {
  if (colour.startsWith("rgb")) return colour;
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}

/** Resolves each token to the colour it paints, whatever way it is spelled in the sheet. */
async function resolvedTokens(page: Page, names: string[]): Promise<Record<string, string>> {
  return page.evaluate((tokens) => {
    const probe = document.createElement("span");
    document.body.append(probe);
    const out: Record<string, string> = {};
    for (const token of tokens) {
      probe.style.color = `var(${token})`;
      out[token] = getComputedStyle(probe).color;
    }
    probe.remove();
    return out;
  }, names);
}

async function setTheme(page: Page, theme: string | null): Promise<void> {
  await page.evaluate((value) => {
    if (value === null) document.documentElement.removeAttribute("data-theme");
    else document.documentElement.setAttribute("data-theme", value);
  }, theme);
}

test("both themes resolve their tokens, and any theme but light renders dark", async ({ page }) => {
  const faults = watchForFaults(page);
  await page.goto(`${server.origin}/`);
  await expect(page.locator(".auth-form")).toBeVisible();

  const cases: Array<[string | null, Record<string, string>, string]> = [
    [null, DARK, "dark"],
    ["dark", DARK, "dark"],
    ["sepia", DARK, "dark"],
    ["light", LIGHT, "light"],
  ];
  for (const [theme, palette, scheme] of cases) {
    await setTheme(page, theme);
    const want = { ...SHARED, ...palette };
    const got = await resolvedTokens(page, Object.keys(want));
    expect(got, `theme ${theme}`).toEqual(Object.fromEntries(Object.entries(want).map(([k, v]) => [k, rgb(v)])));
    const root = await page.evaluate(() => {
      const style = getComputedStyle(document.body);
      return {
        scheme: getComputedStyle(document.documentElement).colorScheme,
        background: style.backgroundColor,
        color: style.color,
      };
    });
    expect(root, `theme ${theme}`).toEqual({ scheme, background: rgb(palette["--den-0"]!), color: rgb(palette["--mist"]!) });
  }
  expect(faults).toEqual([]);
});

test("the three families load from our own files and nothing leaves the origin", async ({ page }) => {
  const faults = watchForFaults(page);
  const requested: string[] = [];
  page.on("request", (request) => requested.push(request.url()));
  await page.goto(`${server.origin}/`);
  await expect(page.locator(".auth-form h1")).toBeVisible();

  const loaded = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts]
      .filter((face) => face.status === "loaded")
      .map((face) => `${face.family.replace(/["']/g, "")} ${face.weight}`);
  });
  for (const face of ["Source Sans 3 400", "Source Sans 3 700", "Fraunces 600", "IBM Plex Mono 400"]) {
    expect(loaded).toContain(face);
  }
  const used = await page.evaluate(() => ({
    body: getComputedStyle(document.body).fontFamily,
    heading: getComputedStyle(document.querySelector(".auth-form h1")!).fontFamily,
    handle: getComputedStyle(document.querySelector(".server-state")!).fontFamily,
  }));
  expect(used.body).toBe('"Source Sans 3", "Source Sans Pro", "Segoe UI", "Moxary Emoji", sans-serif');
  expect(used.heading).toMatch(/^Fraunces,/);
  expect(used.handle).toMatch(/^"IBM Plex Mono",/);

  const fontRequests = requested.filter((url) => /\.woff2?(\?|$)/.test(url));
  expect(fontRequests.length).toBeGreaterThan(0);
  for (const url of fontRequests) expect(url).toMatch(new RegExp(`^${server.origin}/assets/[^/]+\\.woff2$`));
  expect(requested.filter((url) => !url.startsWith(`${server.origin}/`))).toEqual([]);
  // Only the faces the page's text needs are fetched, not all 36.
  expect(fontRequests.length).toBeLessThan(10);
  expect(faults).toEqual([]);
});

// A bare signed-in frame drawn by the real sheet, to measure the grid.
async function mountShellFixture(page: Page, classes: string): Promise<void> {
  await page.evaluate((className) => {
    const shell = document.createElement("div");
    shell.className = className;
    shell.innerHTML =
      '<header class="window-titlebar"></header><nav class="den-rail"></nav><aside class="room-sidebar"></aside>' +
      '<section class="conversation"></section><aside class="member-sidebar"></aside><div class="mobile-nav-backdrop"></div>';
    document.getElementById("root")!.replaceWith(shell);
  }, classes);
}

async function measure(page: Page) {
  return page.evaluate(() => {
    const box = (selector: string) => {
      const element = document.querySelector(selector)!;
      const style = getComputedStyle(element);
      if (style.display === "none" || style.visibility === "hidden") return null;
      const rect = element.getBoundingClientRect();
      return [Math.round(rect.left), Math.round(rect.width)];
    };
    return {
      titlebar: Math.round(document.querySelector(".window-titlebar")!.getBoundingClientRect().height),
      rail: box(".den-rail"),
      sidebar: box(".room-sidebar"),
      conversation: box(".conversation"),
      members: box(".member-sidebar"),
    };
  });
}

test("the window grid follows the breakpoints, with 720 px already the phone layout", async ({ page }) => {
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.goto(`${server.origin}/`);
  await mountShellFixture(page, "app-shell");
  const cases = [
    { width: 1280, titlebar: 36, rail: [0, 72], sidebar: [72, 252], conversation: [324, 708], members: [1032, 248] },
    { width: 1121, titlebar: 36, rail: [0, 72], sidebar: [72, 252], conversation: [324, 549], members: [873, 248] },
    { width: 1120, titlebar: 36, rail: [0, 64], sidebar: [64, 230], conversation: [294, 826], members: null },
    { width: 721, titlebar: 36, rail: [0, 64], sidebar: [64, 230], conversation: [294, 427], members: null },
    { width: 720, titlebar: 28, rail: null, sidebar: null, conversation: [0, 720], members: null },
  ];
  for (const { width, ...want } of cases) {
    await page.setViewportSize({ width, height: 800 });
    expect(await measure(page), `${width} px`).toEqual(want);
  }

  // On a phone the rail and the room list open as drawers over the conversation.
  await page.evaluate(() => document.querySelector(".app-shell")!.classList.add("mobile-nav-open"));
  expect(await measure(page)).toMatchObject({ rail: [0, 56], sidebar: [56, 300], conversation: [0, 720] });
  await expect(page.locator(".mobile-nav-backdrop")).toBeVisible();
});

test("the sign-in page stacks its two panels at 860 px and below", async ({ page }) => {
  await page.goto(`${server.origin}/`);
  await page.evaluate(() => {
    const shell = document.createElement("main");
    shell.className = "auth-shell web-auth-shell";
    shell.innerHTML =
      '<div class="auth-page"><section class="auth-brand-panel"><div class="auth-thesis"><h2>Bring the whole Den.</h2>' +
      '<p>Thesis</p></div></section><section class="auth-form-panel"></section></div>';
    document.getElementById("root")!.replaceWith(shell);
  });
  const layout = () =>
    page.evaluate(() => {
      const rect = (selector: string) => {
        const box = document.querySelector(selector)!.getBoundingClientRect();
        return [Math.round(box.left), Math.round(box.top), Math.round(box.width)];
      };
      const thesis = document.querySelector(".auth-thesis p")!;
      return {
        brand: rect(".auth-brand-panel"),
        form: rect(".auth-form-panel"),
        headline: getComputedStyle(document.querySelector(".auth-thesis h2")!).fontSize,
        thesisShown: getComputedStyle(thesis).display !== "none",
      };
    });
  await page.setViewportSize({ width: 1280, height: 800 });
  // 1.15fr : .85fr of 1280 px, headline 5 % of the width.
  expect(await layout()).toEqual({ brand: [0, 0, 736], form: [736, 0, 544], headline: "64px", thesisShown: true });
  // Just above the breakpoint the form panel holds its 380 px minimum.
  await page.setViewportSize({ width: 861, height: 800 });
  expect(await layout()).toMatchObject({ brand: [0, 0, 481], form: [481, 0, 380] });
  await page.setViewportSize({ width: 860, height: 800 });
  const narrow = await layout();
  expect(narrow).toMatchObject({ brand: [0, 0, 860], headline: "44px", thesisShown: false });
  expect(narrow.form[0]).toBe(0);
  expect(narrow.form[1]).toBeGreaterThanOrEqual(280);
});

test("dialogs animate in unless the system asks for reduced motion", async ({ page }) => {
  await page.goto(`${server.origin}/`);
  const animationOf = () =>
    page.evaluate(() => {
      const card = document.createElement("div");
      card.className = "modal-card";
      document.body.append(card);
      const name = getComputedStyle(card).animationName;
      card.remove();
      return name;
    });
  expect(await animationOf()).toBe("modal-in");
  await page.emulateMedia({ reducedMotion: "reduce" });
  expect(await animationOf()).toBe("none");
});

for (const width of [720, 1280]) {
  test(`screenshots at ${width} px wide`, async ({ page }) => {
    await page.setViewportSize({ width, height: 800 });
    await page.goto(`${server.origin}/`);
    await expect(page.locator(".auth-form")).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(screenshotDir, `browser-${width}-dark.png`) });

    await stubHostBridge(page);
    await page.reload();
    await expect(page.locator(".window-titlebar")).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    for (const theme of ["dark", "light"]) {
      await setTheme(page, theme);
      await page.screenshot({ path: join(screenshotDir, `desktop-${width}-${theme}.png`) });
    }
  });
}
