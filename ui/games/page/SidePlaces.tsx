// Places kept in the layout for the reference games and the repertoire panels.
export function SidePlace({ name }: { name: 'reference' | 'repertoire' }) {
  return <section className="vk-side-place" data-place={name} />;
}
