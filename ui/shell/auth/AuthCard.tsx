import type { ReactNode } from 'react';
import { usePageTitle } from '../title';
import { LanguagePicker } from './LanguagePicker';

// The frame of the sign-in, sign-up and recovery pages.
export function AuthCard({
  title,
  children,
  picker = true,
}: {
  title: string;
  children: ReactNode;
  picker?: boolean;
}) {
  usePageTitle(title);
  return (
    <section className="vk-auth">
      <div className="vk-card">
        {picker && <LanguagePicker />}
        <h1>{title}</h1>
        {children}
      </div>
    </section>
  );
}
