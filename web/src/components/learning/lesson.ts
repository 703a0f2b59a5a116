import type { Block } from '@/components/reading/blocks'

export interface QuizQuestion {
  question: string
  choices: string[]
  answer: number
  explanation: string
}

export interface Lesson {
  id: string
  title: string
  summary: string
  minutes: number
  blocks: Block[]
  demo?: string
  keyPoints: string[]
  quiz: QuizQuestion[]
}

/** Whether every question holds its correct answer. */
export function quizPassed(quiz: QuizQuestion[], answers: Array<number | null>): boolean {
  return quiz.length > 0 && quiz.every((q, i) => answers[i] === q.answer)
}
