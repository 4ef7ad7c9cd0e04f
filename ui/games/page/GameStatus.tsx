// The game page before it can show a game: waiting for it, or why it cannot be shown.
export function Waiting() {
  return (
    <div className="vk-center" role="status">
      <div className="vk-spinner" aria-hidden="true" />
    </div>
  );
}

export function Failure({ message }: { message: string }) {
  return (
    <section className="vk-page">
      <p className="vk-error" role="alert">
        {message}
      </p>
    </section>
  );
}
