// Stand-ins for what a test cannot drive from outside the page: whether the page is in the
// background, and the system notifications it raises. Installed before the page's own scripts.

import type { Page } from "@playwright/test";

interface StubWindow {
  __setPageHidden(hidden: boolean): void;
  __raisedNotifications: RaisedNotification[];
}

export interface RaisedNotification {
  title: string;
  options: NotificationOptions | undefined;
}

/**
 * Lets the test send the page to the background and back: `visibilityState` and `hidden`
 * answer what `setPageHidden` last said, and each change fires "visibilitychange". The state
 * outlives a reload of the tab, so a page can start in the background.
 */
export async function emulatePageVisibility(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const KEY = "test.page-hidden";
    let hidden = sessionStorage.getItem(KEY) === "1";
    Object.defineProperty(Document.prototype, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
    Object.defineProperty(Document.prototype, "hidden", { configurable: true, get: () => hidden });
    (window as unknown as StubWindow).__setPageHidden = (value: boolean) => {
      hidden = value;
      sessionStorage.setItem(KEY, value ? "1" : "0");
      document.dispatchEvent(new Event("visibilitychange"));
    };
  });
}

export async function setPageHidden(page: Page, hidden: boolean): Promise<void> {
  await page.evaluate((value) => (window as unknown as StubWindow).__setPageHidden(value), hidden);
}

/**
 * Records each `new Notification(...)` instead of showing it. The permission stays the
 * browser's own (grant it on the context), as does asking for it.
 */
export async function recordSystemNotifications(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const Real = window.Notification;
    const raised: RaisedNotification[] = [];
    (window as unknown as StubWindow).__raisedNotifications = raised;
    class Recorded extends EventTarget {
      static get permission(): NotificationPermission {
        return Real.permission;
      }
      static requestPermission(): Promise<NotificationPermission> {
        return Real.requestPermission();
      }
      constructor(title: string, options?: NotificationOptions) {
        super();
        raised.push({ title, options });
      }
      close(): void {}
    }
    Object.defineProperty(window, "Notification", { configurable: true, writable: true, value: Recorded });
  });
}

export async function raisedNotifications(page: Page): Promise<RaisedNotification[]> {
  return page.evaluate(() => (window as unknown as StubWindow).__raisedNotifications);
}
