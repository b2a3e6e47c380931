import { useEffect, useState } from "react";
import { startUp } from "./actions/startup";
import { Messages } from "./components/Flashes";
import { Footer } from "./components/Footer";
import { RailCards } from "./components/Rail";
import { Sidebar } from "./components/Sidebar";
import { ConvertPage } from "./pages/Convert";
import { HelpPage } from "./pages/Help";
import { HistoryPage } from "./pages/History";
import { SettingsPage } from "./pages/Settings";
import { StoreContext } from "./state/context";
import { Store, useAppState } from "./state/state";

function CurrentPage({ page }: { page: string }) {
  switch (page) {
    case "history":
      return <HistoryPage />;
    case "settings":
      return <SettingsPage />;
    case "help":
      return <HelpPage />;
    default:
      return <ConvertPage />;
  }
}

export default function App() {
  const [store] = useState(() => new Store());
  const { page } = useAppState(store);
  useEffect(() => startUp(store), [store]);
  const convert = page === "convert";
  return (
    <StoreContext.Provider value={store}>
      <div className={convert ? "wb convert" : "wb"}>
        <Sidebar />
        <main className="wb-main">
          <h2>VolaKesti</h2>
          <Messages />
          <CurrentPage page={page} />
          <Footer />
        </main>
        {convert && (
          <aside className="wb-rail">
            <RailCards />
          </aside>
        )}
      </div>
    </StoreContext.Provider>
  );
}
