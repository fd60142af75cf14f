/* Memory map of QEMU's mps2-an505 board (Cortex-M33 with TrustZone). The
 * core leaves reset in secure state with its vector table at 0x10000000, so
 * everything is linked at the secure aliases, which the board's memory
 * protection controllers leave secure after reset: code and read-only data
 * in SSRAM1 (4 MiB at 0x10000000, the secure view of 0x00000000); data, bss,
 * heap and stack in SSRAM2 and SSRAM3, 2 MiB each and adjacent from
 * 0x38000000 (the secure view of 0x28000000). */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x10000000, LENGTH = 4M
  RAM   (rwx) : ORIGIN = 0x38000000, LENGTH = 4M
}

INCLUDE cortex_m_sections.ld
