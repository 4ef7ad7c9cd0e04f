export function App() {
  return (
    <main data-testid="app-shell">
      <h1>Vesklar</h1>
    </main>
  );
}
