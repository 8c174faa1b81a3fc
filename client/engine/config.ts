// Values fixed when the client is built. No service address is built in: the
// deployment supplies it through the Vite environment, and a build made without
// one talks to nothing (every request fails up front with a text saying so,
// which the start-up gate shows) rather than to whatever answers some default
// address.

export { PROTOCOL_EPOCH } from "../security/protocolTypes";
export const CLIENT_VERSION = "0.1.0";

export const SERVICE_NOT_CONFIGURED_MESSAGE =
  "No service is configured for this build of Moxary: it was built without VITE_API_BASE_URL. Build it again with the service's address.";

/** A request was asked of a build that names no service. */
export class ServiceNotConfiguredError extends Error {
  override readonly name = "ServiceNotConfiguredError";

  constructor() {
    super(SERVICE_NOT_CONFIGURED_MESSAGE);
  }
}

/**
 * Turns a configured base address into the form every path is appended to:
 * surrounding white space and one trailing "/" are dropped. An unset or blank
 * value is no address at all (undefined). "/" becomes "", the page's own
 * origin, which the browser tests use to have the test server play the service.
 */
export function normaliseBaseUrl(value: string | undefined): string | undefined {
  const trimmed = (value ?? "").trim();
  if (trimmed === "") return undefined;
  return trimmed.endsWith("/") ? trimmed.slice(0, -1) : trimmed;
}

const configuredApiBaseUrl = normaliseBaseUrl(import.meta.env.VITE_API_BASE_URL);

/** Whether this build names a service at all. */
export const serviceConfigured = configuredApiBaseUrl !== undefined;

/**
 * The service's base address; "" in a build that names none. Requests go
 * through `serviceUrl`, which refuses in that case; the gate never lets the
 * client proper start there, so nothing else reads the empty value.
 */
export const apiBaseUrl = configuredApiBaseUrl ?? "";

/** The public web address in invite links; the service's address unless set apart. */
export const webBaseUrl = normaliseBaseUrl(import.meta.env.VITE_WEB_BASE_URL) ?? apiBaseUrl;

/** The address of a service path; throws `ServiceNotConfiguredError` in a build that names no service. */
export function serviceUrl(path: string): string {
  if (configuredApiBaseUrl === undefined) throw new ServiceNotConfiguredError();
  return `${configuredApiBaseUrl}${path}`;
}
