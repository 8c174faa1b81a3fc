import { Toast } from "../views/auth/Toast";
import { useClient } from "./clientContext";

/** Stands in for the signed-in window until the application shell is mounted here. */
export function SignedInPlaceholder() {
  const { state, actions } = useClient();
  return (
    <main className="app-shell web-shell" aria-label="Moxary">
      <section className="conversation">
        <h1>Signed in as {state.session?.account.username}</h1>
        <button type="button" className="secondary-button" onClick={() => void actions.signOut()}>
          Sign out
        </button>
      </section>
      <Toast text={state.toast} />
    </main>
  );
}
