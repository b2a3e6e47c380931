import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import * as shell from "./shell";
import { installLinkHandler } from "./shell/opener";
import { installInputGuard } from "./inputGuard";
import "./styles.css";

installInputGuard(document);
installLinkHandler(document);

// In a browser on the devserver, the shell services are reachable from the console and from
// browser tests; the window never exposes them.
if (shell.bridge().kind === "http") (window as unknown as { __VK_SHELL__: typeof shell }).__VK_SHELL__ = shell;

createRoot(document.getElementById("app")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
