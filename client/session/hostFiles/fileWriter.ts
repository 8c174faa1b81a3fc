import { invokeHost } from "../../security/hostBridge";

/**
 * Writes a file through the desktop host, which accepts only a path its save dialog answered
 * and replaces the file whole (a temporary file renamed over it, never through a link). Text
 * is written as UTF-8, bytes as they are.
 */
export async function writeFile(path: string, contents: string | Uint8Array): Promise<void> {
  await invokeHost("plugin:fs|write_text_file", {
    path,
    contents: typeof contents === "string" ? contents : Array.from(contents),
  });
}
