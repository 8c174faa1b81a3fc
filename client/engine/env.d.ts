/// <reference types="vite/client" />

// Build-time settings read by the client. None has a built-in value: a build
// without VITE_API_BASE_URL names no service and says so on its first page.
interface ImportMetaEnv {
  /** The service's base address, e.g. "https://api.example.org" (no path). */
  readonly VITE_API_BASE_URL?: string;
  /** The public web address used in invite links; the service's address when unset. */
  readonly VITE_WEB_BASE_URL?: string;
  /** Test builds only: a message with exactly this text fails while it is drawn (unset elsewhere). */
  readonly VITE_TEST_UNDRAWABLE_TEXT?: string;
}
