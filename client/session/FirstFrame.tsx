/**
 * What the window shows before a page of the client is drawn: the brand on the design's
 * ground. index.html carries the same frame (with the mark drawn inline, so its first paint
 * waits for no image), so the window is never blank while the start-up script loads, nor
 * while the signed-in shell arrives.
 */
export function FirstFrame() {
  return (
    <div className="first-frame" aria-busy="true">
      <img className="auth-mark" src="/moxary-mark.svg" alt="" />
      <p>Moxary</p>
    </div>
  );
}
