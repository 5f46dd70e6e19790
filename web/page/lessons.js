// The lessons on the page: a short way into the game for a newcomer, from
// the memory and its program counters to a replicator. Each lesson is a
// text, what to watch for, and the match it sets up: its players (a source
// of its own or one of the examples) and its options. The programs are
// compiled and the match set up by the page's own compiler and engine.
export const lessons = [
  {
    title: 'The memory and the program counters',
    text: [
      'The picture is the memory: 80000 cells in a ring, one pixel each, 400 to a row from the top left. '
        + 'After cell 79999 comes cell 0 again. A cell takes the colour of the player who wrote it last; black cells belong to nobody.',
      'At the start every program is copied into the memory and gets one program counter (PC) on its first cell. '
        + 'A round gives every live PC one instruction: whatever the memory holds under it at that moment, the player\'s own code or what an enemy wrote there.',
      'This program is one instruction, JMP 0: a jump by 0 cells, onto itself. Its PC never moves and never dies.',
    ],
    players: [{ name: 'sitter', source: 'JMP 0       % jump 0 cells on: this PC stays here for ever\n' }],
    watch: 'the two cells of colour at the start address the line at the top names. Press Step (F10) a few times: the rounds count up, the picture stays. '
      + 'Point at the coloured pixels to read the cells\' instruction. A match of one ends only when its last PC dies, so this one goes on until you stop it.',
    start: 20200, dub: false, exe: true, limit: 10,
  },
  {
    title: 'A first program that moves',
    text: [
      'DUB 0 3 copies the instruction 0 cells from itself (itself) to the place 3 cells on. A DUB is three cells long, '
        + 'so after it the PC moves on by three, right onto the copy, which does the same again: the program crawls through memory, three cells a round.',
      'DUB is off by default. With DUB off a DUB copies nothing and the PC walks off its program into empty cells. '
        + 'An empty cell holds 0, which is no instruction: a PC stays on an illegal instruction and dies after the illegal limit (10) of them in a row.',
      'This lesson ticks "Allow DUB instruction" for you.',
    ],
    players: [{ name: 'crawler', source: 'DUB 0 3     % copy this instruction 3 cells on and follow it\n' }],
    watch: 'a line of colour growing three cells a round, row after row. Then untick "Allow DUB instruction" and press Set up: '
      + 'the line at the top says what the crawler misses, and Play ends after 11 rounds.',
    start: 0, dub: true, exe: true, limit: 10,
  },
  {
    title: 'A bomber',
    text: [
      'A 0 is an illegal instruction, and it looks just like empty memory. The bomber drops a 0 every 100 cells all the way round, '
        + 'then starts again 7 cells further on. It never moves and needs neither DUB nor EXE.',
      'CPY_VAL 0 100 writes the value 0 into the cell 100 cells on; ADD_VAL 100 aim adds 100 to the cell the label aim names. '
        + 'Operands count from the instruction\'s own cell: 100 means "100 cells after me", -2 "two cells before me".',
      'Its enemy is the crawler of lesson 2. A PC that steps on a bomb stalls and dies after the illegal limit, unless something repairs the cell.',
    ],
    players: [{ name: 'bomber', example: 'bomber' }, { name: 'crawler', example: 'crawler' }],
    watch: 'rows of dots, the bomber\'s zeros, and the crawler\'s line growing past them: a bomb only hurts the crawler when it lands on the cell the crawler is about to run. '
      + 'After some 13000 rounds the crawler reaches the bomber and writes its own instruction over the bomber\'s code; the bomber\'s PC dies (Live PCs 0) and the line above the controls names the crawler.',
    start: 1234, dub: true, exe: true, limit: 10,
  },
  {
    title: 'A replicator with EXE',
    text: [
      'EXE A starts a new PC at the cell A cells on; a player may have up to 100 PCs, and a new one first runs in the next round. '
        + 'The replicator copies its own 30 cells 800 cells further on with DUB and then starts a PC on the copy with EXE, which does the same again.',
      'It needs both DUB (to copy) and EXE (to start its children). Each generation keeps one PC, so an enemy has to find and stop up to 100 programs spread over the memory.',
    ],
    players: [{ name: 'replicator', example: 'replicator' }, { name: 'bomber', example: 'bomber' }],
    watch: 'copies appearing 800 cells apart and the replicator\'s Live PCs climbing, while the bomber\'s zeros break some of them. '
      + 'To see it grow step by step, type 500 into Run to round and press Run (or F9), then 1000, and so on. The match ends after some 2800 rounds, the replicator alive with about 50 PCs.',
    start: 5000, dub: true, exe: true, limit: 10,
  },
  {
    title: 'DUB, EXE and the options',
    text: [
      'Three options hold for a whole match: Allow DUB instruction (off by default), Allow EXE instruction (on) and the illegal limit (10; 0..255). '
        + 'With DUB off crawlers and replicators stand still; with EXE off every player keeps exactly one PC; a lower limit makes bombs deadlier, and with 0 PCs never die of illegal cells.',
      'This match is the spawner, whose first PC starts 99 workers with EXE, against the bomber, with EXE off and a limit of 3. '
        + 'Write in a program\'s header which options it needs, as the examples do ("% options: --dub").',
    ],
    players: [{ name: 'spawner', example: 'spawner' }, { name: 'bomber', example: 'bomber' }],
    watch: 'the line at the top saying that the spawner uses EXE, which this match does not allow; the spawner keeping one PC and bombing nothing. '
      + 'Tick "Allow EXE instruction", press Set up and Run to round 3000: now the spawner has 100 PCs and owns thousands of cells.',
    start: 777, dub: false, exe: false, limit: 3,
  },
];
