// `apiClient`: every service operation as a typed asynchronous method. The
// methods are generated from the endpoint table; this file holds their types.
// A method takes the session token first (where the operation takes one), then
// the path parameters in path order, then the body, and optionally a last
// `RequestOptions` to cancel the call or change its time-out.

import { apiRequest, apiRequestText, websocketUrl } from "./api";
import type { ApiClient, RequestOperation, RequestOptions } from "./apiOperations";
import { argumentNames, buildRequest, ENDPOINTS } from "./endpoints";
import { readAnswer } from "./serviceAnswers";

export type { ApiClient, RequestOperation, RequestOptions } from "./apiOperations";

function operation(name: RequestOperation): (...args: unknown[]) => Promise<unknown> {
  const endpoint = ENDPOINTS[name];
  const arity = (endpoint.token ? 1 : 0) + argumentNames(endpoint).length;
  return async (...args) => {
    const options = args.length > arity ? (args[arity] as RequestOptions | undefined) : undefined;
    const { path, init, token } = buildRequest(endpoint, args.slice(0, arity));
    return readAnswer(name, await apiRequest(path, { ...init, ...options }, token));
  };
}

export const apiClient: ApiClient = Object.freeze({
  ...(Object.fromEntries(
    (Object.keys(ENDPOINTS) as RequestOperation[]).map((name) => [name, operation(name)]),
  ) as Omit<ApiClient, "websocketUrl">),
  websocketUrl,
});

/** One answer as its text, and its reading as `apiClient` reads it (parsed and checked). */
export interface AnswerText<R> {
  text: string;
  read(): R;
}

/**
 * Calls one operation as `apiClient` does, answering the text first: a caller that finds it
 * equal to the last one it read need not parse and check it again. A 204 reads as "".
 */
export function answerText<Name extends RequestOperation>(
  name: Name,
  ...args: Parameters<ApiClient[Name]>
): Promise<AnswerText<Awaited<ReturnType<ApiClient[Name]>>>> {
  const endpoint = ENDPOINTS[name];
  const arity = (endpoint.token ? 1 : 0) + argumentNames(endpoint).length;
  const options = args.length > arity ? (args[arity] as RequestOptions | undefined) : undefined;
  const { path, init, token } = buildRequest(endpoint, args.slice(0, arity));
  return apiRequestText(path, { ...init, ...options }, token).then((text = "") => ({
    text,
    read: () => readAnswer(name, text === "" ? undefined : JSON.parse(text)) as Awaited<ReturnType<ApiClient[Name]>>,
  }));
}
