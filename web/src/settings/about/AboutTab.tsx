export function AboutTab() {
  return <section data-tab-content="about" className="text-sm text-zq-text-muted">About</section>;
}
