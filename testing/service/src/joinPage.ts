// The page an invite link opens. A link is the client's web address, "/join/" and the code; a
// development build's web address is the double's own (`make run`, `make web`), so the double
// answers there with a small page saying how to join with that code. Nothing of the address is
// written into the page: only a code the double issued, and the page may run no script.
import type { World } from "./model.ts";

export const JOIN_PAGE_HEADERS = {
  "Content-Type": "text/html; charset=utf-8",
  "Content-Security-Policy": "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
  "X-Content-Type-Options": "nosniff",
  // The code is in the address: following the page's link must not hand it on.
  "Referrer-Policy": "no-referrer",
  "Cache-Control": "no-store",
};

const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

const STYLE = "body{font:16px/1.5 system-ui,sans-serif;background:#120e0b;color:#c9b8a6;max-width:36rem;margin:4rem auto;padding:0 1.25rem}" +
  "h1{color:#fbf6ee;font-size:1.6rem;line-height:1.2}code{font:600 1.35rem ui-monospace,monospace;color:#e08a3c;white-space:nowrap}" +
  "a{color:#e08a3c}b{color:#f4ede3}.note{color:#8a7e72;font-size:.85rem;margin-top:2.5rem}";

function page(title: string, body: string): string {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${title} · Moxary</title>
<style>${STYLE}</style>
</head>
<body>
<h1>${title}</h1>
${body}
<p class="note">This page comes from the local service double of a Moxary development build.</p>
</body>
</html>
`;
}

// The invite a code names while it can still be used.
function currentInvite(world: World, code: string): string | undefined {
  const wanted = code.trim().toUpperCase();
  for (const d of world.dens.values()) {
    for (const i of d.invites.values()) {
      if (i.code === wanted && !i.revokedAt && Date.parse(i.expiresAt) > world.now() && i.uses < i.maxUses) return i.code;
    }
  }
  return undefined;
}

// The answer to GET /join/<segment>: the page and its status.
export function joinPage(world: World, segment: string, webClientUrl?: string): { status: number; html: string } {
  let code: string;
  try {
    code = decodeURIComponent(segment);
  } catch {
    return { status: 400, html: page("This is not a valid invite link", "<p>The address is not a valid invite link. Ask the person who invited you to send the link again.</p>") };
  }
  const found = code.length <= 64 ? currentInvite(world, code) : undefined;
  if (!found) {
    return {
      status: 404,
      html: page("This is not a current invite", "<p>The code in this link is not a current invite of this service: it may have expired, been used up or been revoked. Ask the person who invited you for a new link.</p>"),
    };
  }
  const web = webClientUrl
    ? `<p>On the web, Moxary is at <a href="${escapeHtml(webClientUrl)}">${escapeHtml(webClientUrl)}</a>.</p>\n`
    : "";
  return {
    status: 200,
    html: page("You are invited to a Den", `<p>Your invite code is <code>${escapeHtml(found)}</code>.</p>
<ol>
<li>Open Moxary and sign in, or create an account.</li>
<li>Press <b>Join a Den</b> (the ticket at the foot of the left rail), type this code and the name you want to have in the Den, and press <b>Join Den</b>.</li>
<li>Unless the Den lets people in by themselves, one of its moderators approves your request; then the Den opens for you.</li>
</ol>
${web}`),
  };
}
