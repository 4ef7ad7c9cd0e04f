// The coaching screens, loaded as one chunk by the shell's routes.
export { AssignmentsPage } from './AssignmentsPage';
export { GroupPage } from './GroupPage';
export { CoachPage, MyCoachPage } from './People';
