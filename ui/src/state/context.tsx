import { createContext, useContext } from "react";
import { Store, useAppState, type AppState } from "./state";

export const StoreContext = createContext<Store | null>(null);

export function useStore(): Store {
  const store = useContext(StoreContext);
  if (!store) throw new Error("the page's store is not provided");
  return store;
}

export function useAppStateFromContext(): AppState {
  return useAppState(useStore());
}
