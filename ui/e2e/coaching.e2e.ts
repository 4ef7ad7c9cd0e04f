// A coach and a student on a real cloud server in two browsers: the coach invites the student, who
// accepts; a group is made, joined and chatted in; homework given to the student is overdue,
// marked done with a note and seen done by the coach, and the group's work shows its progress.
import { expect, test, type Browser, type Page } from '@playwright/test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { apiCall, signUpPastWelcome } from './http';
import { freePort, startServer, uiRoot, type RunningServer } from './servers';

const coach = { name: 'Carmen Coach', email: 'carmen.coach@example.org', password: 'alfil-c4-f7-2026' };
const student = { name: 'Oriol Student', email: 'oriol.student@example.org', password: 'cavall-f3-g5-2026' };

let server: RunningServer;
let dir = '';
const tokens = { coach: '', student: '' };

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  dir = mkdtempSync(join(tmpdir(), 'vesklar-coaching-'));
  server = await startServer([
    ...['--mode', 'cloud', '--data-dir', join(dir, 'pg'), '--pg-port', String(await freePort())],
    ...['--api-port', '0', '--outbox', join(dir, 'outbox'), '--serve-ui', resolve(uiRoot, 'dist')],
    ...['--email-verification', 'off'],
  ]);
  tokens.coach = await signUpPastWelcome(server.baseUrl, coach);
  tokens.student = await signUpPastWelcome(server.baseUrl, student);
  await apiCall(server.baseUrl, '/auth/preferences', {
    method: 'PATCH',
    body: { isCoach: true, language: 'en' },
    token: tokens.coach,
  });
  await apiCall(server.baseUrl, '/auth/preferences', {
    method: 'PATCH',
    body: { language: 'en' },
    token: tokens.student,
  });
});
test.afterAll(async () => {
  await server?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function signedIn(browser: Browser, token: string, path: string): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript((t) => localStorage.setItem('token', t), token);
  await page.goto(`${server.baseUrl}${path}`);
  return page;
}

const yesterday = () => {
  const d = new Date(Date.now() - 24 * 3600 * 1000);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

test('a coach links a student, they share a group and its chat, and homework goes both ways', async ({
  browser,
}) => {
  test.setTimeout(120_000);
  const c = await signedIn(browser, tokens.coach, '/coach');
  await expect(c.getByTestId('coach-page')).toBeVisible();
  // An address nobody has is refused in place.
  await c.getByTestId('student-invite-who').fill('nobody@example.org');
  await c.getByTestId('student-invite').click();
  await expect(c.locator('.vk-error')).toContainText('There is no user with this name.');
  await c.getByTestId('student-invite-who').fill(student.email);
  await c.getByTestId('student-invite').click();
  await expect(c.locator('[data-testid^=relation-]').first()).toContainText(student.name);
  await expect(c.locator('[data-testid^=relation-]').first()).toContainText('pending');

  const s = await signedIn(browser, tokens.student, '/students');
  await expect(s.getByTestId('my-coach-page')).toContainText(coach.name);
  await s.getByTestId('relation-accept').click();
  await expect(s.getByTestId('relation-accept')).toHaveCount(0);
  // The student now has a coach: the training menu offers the assignments.
  await s.getByTestId('nav-training').click();
  await expect(s.getByRole('navigation').getByRole('link', { name: 'Assignments' })).toBeVisible();
  await s.keyboard.press('Escape');

  // A group, and the student invited into it.
  await c.reload();
  await c.getByTestId('group-name').fill('Thursday club');
  await c.getByTestId('group-create').click();
  await c.getByRole('link', { name: 'Thursday club' }).click();
  await expect(c.getByTestId('group-page')).toBeVisible();
  await c.getByTestId('member-who').fill(student.email);
  await c.getByTestId('member-invite').click();
  await expect(c.getByTestId('group-members')).toContainText(student.name);

  await s.reload();
  await expect(s.locator('[data-testid^=group-invite-]').first()).toContainText('Thursday club');
  await s.getByTestId('group-invite-accept').click();
  await s.getByRole('link', { name: 'Thursday club' }).click();
  await s.getByTestId('chat-input').fill('Hello coach!');
  await s.getByTestId('chat-send').click();
  await expect(s.getByTestId('chat-message').last()).toContainText('Hello coach!');
  await c.reload();
  await expect(c.getByTestId('chat-message').last()).toContainText('Hello coach!');

  // Homework for the student, due yesterday.
  await c.goto(`${server.baseUrl}/assignments?role=coach`);
  await c.getByTestId('assign-open').click();
  await c.getByTestId('assign-kind-free').click();
  await c.locator('[data-testid^=assign-student-]').first().check();
  await c.getByTestId('assign-title').fill('Solve ten endgames');
  await c.getByTestId('assign-due').fill(yesterday());
  await c.getByTestId('assign-confirm').click();
  await expect(c.getByTestId('assign-dialog')).toHaveCount(0);
  await expect(c.locator('[data-testid^=assignment-]').first()).toContainText('Solve ten endgames');

  await s.goto(`${server.baseUrl}/assignments`);
  const work = s.locator('[data-testid^=assignment-]').filter({ hasText: 'Solve ten endgames' });
  await expect(work.getByTestId('overdue')).toHaveText('overdue');
  await work.getByTestId('assignment-done').click();
  await s.getByTestId('complete-note').fill('Number 7 was hard');
  await s.getByTestId('complete-confirm').click();
  await expect(work).toHaveCount(0);

  await c.getByTestId('assignments-status-done').click();
  await expect(c.locator('[data-testid^=assignment-]').first()).toContainText('Number 7 was hard');

  // Work for the whole group: one per member but the coach, progress shown on the group's page.
  await c.getByTestId('assign-open').click();
  await c.locator('[data-testid^=assign-group-]').first().check();
  await c.getByTestId('assign-title').fill('Read chapter 3');
  await c.getByTestId('assign-confirm').click();
  await expect(c.getByTestId('assign-dialog')).toHaveCount(0);
  await s.goto(`${server.baseUrl}/students`);
  await s.getByRole('link', { name: 'Thursday club' }).click();
  await expect(s.getByTestId('homework-progress')).toHaveText('0 of 1 have done it');
});
