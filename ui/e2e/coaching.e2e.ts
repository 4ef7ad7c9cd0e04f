// A coach and students on a real cloud server in separate browsers: the coach invites a student by
// name, who accepts, and another by link; a group is made, joined and chatted in; homework given to
// the student shows on the menu, is overdue, marked done with a note and seen done by the coach, and
// the group's work shows its progress; the coach follows the student on their page and sets goals, and
// corrects a notice sent to the students.
import { expect, test, type Browser, type Page } from '@playwright/test';
import { apiCall, signUpPastWelcome } from './http';
import { startCloudServer, type RunningServer } from './servers';

const coach = { name: 'Carmen Coach', email: 'carmen.coach@example.org', password: 'alfil-c4-f7-2026' };
const student = { name: 'Oriol Student', email: 'oriol.student@example.org', password: 'cavall-f3-g5-2026' };
const linked = { name: 'Lia Linked', email: 'lia.linked@example.org', password: 'dama-d1-h5-2026' };

let server: RunningServer;
const tokens = { coach: '', student: '', linked: '' };

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
  test.setTimeout(180_000);
  server = await startCloudServer();
  tokens.coach = await signUpPastWelcome(server.baseUrl, coach);
  tokens.student = await signUpPastWelcome(server.baseUrl, student);
  tokens.linked = await signUpPastWelcome(server.baseUrl, linked);
  await apiCall(server.baseUrl, '/auth/preferences', {
    method: 'PATCH',
    body: { isCoach: true, language: 'en' },
    token: tokens.coach,
  });
  for (const token of [tokens.student, tokens.linked])
    await apiCall(server.baseUrl, '/auth/preferences', { method: 'PATCH', body: { language: 'en' }, token });
});
test.afterAll(async () => {
  await server?.stop();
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
  await c.getByTestId('member-invite-who').fill(student.email);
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
  // A position for the group: refused until the rules accept it, then a card opening the board.
  await c.getByTestId('chat-position-open').click();
  await c.getByTestId('chat-position-fen').fill('8/8/8/8/8/8/8/8 w - - 0 1');
  await expect(c.getByTestId('chat-position-send')).toBeDisabled();
  await c.getByTestId('chat-position-fen').fill('6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1');
  await c.getByTestId('chat-position-send').click();
  await expect(c.getByTestId('chat-message').last().getByRole('link')).toHaveAttribute(
    'href',
    /\/tables\?fen=/,
  );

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

  // The work waiting shows on the menu, on the section and on its entry.
  await s.goto(`${server.baseUrl}/assignments`);
  await expect(s.getByTestId('nav-count-training')).toHaveText('1');
  await s.getByTestId('nav-training').click();
  await expect(s.getByTestId('nav-count-/assignments')).toHaveText('1');
  await s.keyboard.press('Escape');
  const work = s.locator('[data-testid^=assignment-]').filter({ hasText: 'Solve ten endgames' });
  await expect(work.getByTestId('overdue')).toHaveText('overdue');
  await work.getByTestId('assignment-done').click();
  await s.getByTestId('complete-note').fill('Number 7 was hard');
  await s.getByTestId('complete-confirm').click();
  await expect(work).toHaveCount(0);
  await expect(s.getByTestId('nav-count-training')).toHaveCount(0);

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

  // The student leaves the group; its admin renames it.
  await s.getByTestId('group-leave').click();
  await s.getByTestId('confirm-dialog').getByRole('button', { name: 'Leave the group' }).click();
  await expect(s.getByTestId('my-coach-page')).toBeVisible();
  await expect(s.getByRole('link', { name: 'Thursday club' })).toHaveCount(0);
  await c.goto(`${server.baseUrl}/coach`);
  await c.getByRole('link', { name: 'Thursday club' }).click();
  await c.getByTestId('group-rename').click();
  await c.getByTestId('group-rename-name').fill('Friday club');
  await c.getByTestId('group-rename-save').click();
  await expect(c.getByRole('heading', { level: 1 })).toHaveText('Friday club');
  await expect(c.getByTestId('group-members')).not.toContainText(student.name);
});

test('a student joins by the link the coach shares', async ({ browser }) => {
  const c = await signedIn(browser, tokens.coach, '/coach');
  await c.getByTestId('invite-code-new').click();
  const link = await c.getByTestId('invite-link').inputValue();
  const code = (await c.getByTestId('invite-code').innerText()).replace('-', '');
  expect(link).toBe(`${server.baseUrl}/join/${code}`);

  // The coach's own link says so; a code nobody has is refused in place.
  await c.goto(link);
  await expect(c.getByTestId('join-own')).toBeVisible();
  const l = await signedIn(browser, tokens.linked, '/join/ZZZZ-ZZZZ');
  await expect(l.getByTestId('join-error')).toContainText("doesn't exist");
  // Opened before signing in, the link asks for it and comes back to the offer afterwards.
  const o = await (await browser.newContext()).newPage();
  await o.goto(link);
  await o.getByTestId('join-sign-in').getByRole('link').click();
  await o.locator('input[name=login]').fill(linked.email);
  await o.locator('input[name=password]').fill(linked.password);
  await o.locator('form button[type=submit]').click();
  await expect(o.getByTestId('join-offer')).toContainText(coach.name);
  await o.context().close();
  // Typed on "My coach", the code leads to the same offer.
  await l.goto(`${server.baseUrl}/students`);
  await l.getByTestId('invite-code-enter').fill(code.toLowerCase());
  await l.getByRole('button', { name: 'Open' }).click();
  await expect(l.getByTestId('join-offer')).toContainText(coach.name);
  await l.getByTestId('join-accept').click();
  await expect(l.getByTestId('my-coach-page')).toContainText(coach.name);
  await expect(l.getByTestId('relation-accept')).toHaveCount(0);

  // A new code puts the shared one out of use.
  await c.goto(`${server.baseUrl}/coach`);
  await expect(c.getByTestId('coach-page')).toContainText(linked.name);
  await c.getByTestId('invite-code-new').click();
  await expect(c.getByTestId('invite-link')).not.toHaveValue(link);
  await l.goto(link);
  await expect(l.getByTestId('join-error')).toBeVisible();
});

test('the coach follows a student on their page and sets their goals', async ({ browser }) => {
  const c = await signedIn(browser, tokens.coach, '/coach');
  await c
    .getByTestId(`relation-${await idOf(student.name)}`)
    .getByTestId('student-link')
    .click();
  await expect(c.getByTestId('student-page')).toContainText(student.name);
  await expect(c.getByTestId('student-goals-summary')).toHaveText('No daily goal');
  await c.getByTestId('student-goals-edit').click();
  await c.getByTestId('goal-tactics').fill('15');
  await c.getByTestId('goal-endgames').fill('5');
  await c.getByTestId('goals-save').click();
  await expect(c.getByTestId('goals-dialog')).toHaveCount(0);
  await expect(c.getByTestId('student-goals-summary')).toHaveText('Daily goal: 20 attempts');
  await expect(c.getByTestId('goal-log')).toContainText(`${coach.name} (coach)`);

  // The student finds them on their own goals page, the change named as the coach's.
  const s = await signedIn(browser, tokens.student, '/training/goals');
  await expect(s.getByTestId('goal-tactics')).toHaveValue('15');
  await expect(s.getByTestId('goal-log')).toContainText(`${coach.name} (coach)`);
});

// A student's id as the coach's relations list gives it.
async function idOf(name: string): Promise<string> {
  const relations = await apiCall<{ otherId: string; otherName: string }[]>(
    server.baseUrl,
    '/coaching/relations',
    {
      token: tokens.coach,
    },
  );
  return relations.find((r) => r.otherName === name)?.otherId ?? '';
}

test('a notice the coach corrects reaches the student corrected', async ({ browser }) => {
  const c = await signedIn(browser, tokens.coach, '/coach');
  const notices = c.getByTestId('coach-notices');
  await notices.getByTestId('notice-title').fill('Club tournament on Saturdy');
  await notices.getByTestId('notice-send').click();
  await expect(notices.getByTestId('coach-notice')).toContainText('Club tournament on Saturdy');
  await notices.getByTestId('notice-edit').click();
  const editing = notices.getByTestId('notice-editing');
  await expect(editing.getByTestId('notice-title')).toHaveValue('Club tournament on Saturdy');
  await editing.getByTestId('notice-title').fill('Club tournament on Saturday');
  await editing.getByTestId('notice-send').click();
  await expect(editing).toHaveCount(0);
  await expect(notices.getByTestId('coach-notice')).toContainText('Club tournament on Saturday');

  const s = await signedIn(browser, tokens.student, '/students');
  await expect(s.getByTestId('notice-inbox').getByTestId('notice')).toContainText(
    'Club tournament on Saturday',
  );
});
