import { describe, expect, it } from "vitest";
import type { Attachment } from "./eventPayload";
import {
  attachmentDownload,
  attachmentFileName,
  attachmentPreviewSource,
} from "./eventPayloadAttachment";

const PNG = "data:image/png;base64,iVBORw0KGgo=";
const file = (mime: string, dataUrl: string, name = "file"): Attachment => ({
  name,
  mime,
  size: 8,
  dataUrl,
});

describe("attachmentPreviewSource", () => {
  it.each([
    ["a PNG declared and encoded as PNG", file("image/png", PNG), true],
    ["a type in capitals", file("IMAGE/PNG", "data:Image/PNG;base64,iVBO"), true],
    ["JPEG, GIF and WebP", file("image/webp", "data:image/webp;base64,UklG"), true],
    ["SVG, which can carry script", file("image/svg+xml", "data:image/svg+xml;base64,PHN2Zz4="), false],
    ["an HTML document", file("text/html", "data:text/html;base64,PHNjcmlwdD4="), false],
    ["a PNG label on an HTML data URL", file("image/png", "data:text/html;base64,PHNjcmlwdD4="), false],
    ["an image type that is not base64", file("image/png", "data:image/png,%89PNG"), false],
    ["an octet stream", file("application/octet-stream", "data:application/octet-stream;base64,AA=="), false],
  ])("%s previews: %s", (_name, attachment, previews) => {
    expect(attachmentPreviewSource(attachment)).toBe(previews ? attachment.dataUrl : undefined);
  });
});

describe("attachmentDownload", () => {
  it("hands over the decoded bytes as an opaque file, whatever the declared type", async () => {
    const download = attachmentDownload(file("text/html", "data:text/html;base64,PGI+aGk8L2I+", "page.html"));
    expect(download?.fileName).toBe("page.html");
    expect(download?.blob.type).toBe("application/octet-stream");
    expect(await download?.blob.text()).toBe("<b>hi</b>");
  });

  it("decodes a percent-encoded data URL", async () => {
    const download = attachmentDownload(file("text/plain", "data:text/plain,caf%C3%A9"));
    expect(await download?.blob.text()).toBe("café");
  });

  it("refuses a data URL it cannot read", () => {
    expect(attachmentDownload(file("image/png", "data:image/png;base64,@@@"))).toBeNull();
    expect(attachmentDownload(file("image/png", "data:no-comma"))).toBeNull();
  });

  it.each([
    ["../../etc/passwd", "_.._etc_passwd"],
    ["C:\\Windows\\evil.exe", "C__Windows_evil.exe"],
    ["report\u0000.pdf", "report_.pdf"],
    ["  .hidden  ", "hidden"],
    ["", "attachment"],
    ["holiday photo.jpg", "holiday photo.jpg"],
    ["invoice\u202Efdp.exe", "invoicefdp.exe"],
    ["\u2067photo\u2069\u200e.png\u200f", "photo.png"],
    ["a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2068g\u061Ch", "abcdefgh"],
    ["\u202E", "attachment"],
    ["CON", "_CON"],
    ["nul.txt", "_nul.txt"],
    ["Com1.tar.gz", "_Com1.tar.gz"],
    ["LPT9 .log", "_LPT9 .log"],
    ["com\u00b9", "_com\u00b9"],
    ["AUX\u202E.txt", "_AUX.txt"],
    ["console.txt", "console.txt"],
    ["com10.txt", "com10.txt"],
    ["my nul.txt", "my nul.txt"],
  ])("saves %j as %j", (name, want) => {
    expect(attachmentFileName(name)).toBe(want);
  });
});
