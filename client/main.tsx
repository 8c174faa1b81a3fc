import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ClientRoot } from "./app/ClientRoot";
import { registerOfflineShell } from "./views/offlineShell";
import { ROOT_FAILURE_OPTIONS } from "./ui/renderFailure";
import "./views/styles.css";

const root = document.getElementById("root");
if (root) {
  createRoot(root, ROOT_FAILURE_OPTIONS).render(
    <StrictMode>
      <ClientRoot />
    </StrictMode>,
  );
}

// The offline worker is registered once the page has loaded: its registration and script cost
// the main thread tens of milliseconds that belong to the sign-in page's first frames.
if (document.readyState === "complete") registerOfflineShell();
else window.addEventListener("load", registerOfflineShell, { once: true });
