export function DecisionList({ count }: { count: number }) {
  return <ul data-count={count} />;
}
