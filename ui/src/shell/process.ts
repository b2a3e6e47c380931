// Relaunching the application.
import { invoke } from "./core";

export async function relaunch(): Promise<void> {
  await invoke("plugin:process|restart", {});
}
