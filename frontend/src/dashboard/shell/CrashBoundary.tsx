// The crash screen: a rendering failure anywhere below replaces the page
// with the error and a button that renders the page again.

import { Component, type ErrorInfo, type ReactNode } from 'react';

import { Button } from '../../shared/controls';
import { translate } from '../../shared/core';

interface State {
  error: unknown;
  componentStack: string | null;
}

export class CrashBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { error: null, componentStack: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error('unknown') };
  }

  override componentDidCatch(_error: unknown, info: ErrorInfo): void {
    this.setState({ componentStack: info.componentStack ?? null });
  }

  override render() {
    const { error, componentStack } = this.state;
    if (error === null) return this.props.children;
    const name = error instanceof Error ? error.name || 'Error' : 'Error';
    const message = error instanceof Error ? error.message : String(error);
    return (
      <div className="crash">
        <h1 className="crash-title">{translate('crash.title')}</h1>
        <pre>{`${name}: ${message}`}</pre>
        {error instanceof Error && error.stack ? <pre>{error.stack}</pre> : null}
        {componentStack ? <pre>{componentStack}</pre> : null}
        <Button variant="primary" onClick={() => this.setState({ error: null, componentStack: null })}>
          {translate('crash.retry')}
        </Button>
      </div>
    );
  }
}
